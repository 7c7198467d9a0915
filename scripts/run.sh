#!/usr/bin/env bash
# Installs what Sorrelvane needs (on Debian 12), builds it and starts it.
# Run by the desktop user, packages are installed through sudo and the rest
# runs as that user. Run through sudo (`sudo ./scripts/run.sh`), packages are
# installed directly, and the build and the program run as the user who called
# sudo: a desktop program started as root would own that user's clipboard and
# files as root. Only as root with no user behind it (a root login, CI) does
# everything run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

desktop_user=
[[ $(id -u) -eq 0 && -n "${SUDO_USER:-}" && "$SUDO_USER" != root ]] && desktop_user=$SUDO_USER

if [[ -z $desktop_user ]]; then
  scripts/build.sh -DSORRELVANE_BUILD_TESTS=OFF
  exec build/app/sorrelvane "$@"
fi

# sudo keeps DISPLAY and XAUTHORITY but not the session's bus, runtime folder
# or Wayland socket; the user's session has them in the usual places.
session=()
for name in DISPLAY XAUTHORITY WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP DESKTOP_SESSION; do
  [[ -n "${!name:-}" ]] && session+=("$name=${!name}")
done
runtime=/run/user/$(id -u "$desktop_user")
if [[ -d $runtime ]]; then
  session+=("XDG_RUNTIME_DIR=$runtime")
  [[ -S $runtime/bus ]] && session+=("DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus")
fi

as_desktop_user() { sudo -u "$desktop_user" -H env "${session[@]}" "$@"; }

# A build folder an earlier root run left behind cannot be written by the user.
if [[ -e build ]] && ! as_desktop_user test -w build; then
  echo "run.sh: build/ belongs to root from an earlier run; remove it (sudo rm -rf build) and run again" >&2
  exit 1
fi
as_desktop_user scripts/build.sh -DSORRELVANE_BUILD_TESTS=OFF
as_desktop_user build/app/sorrelvane "$@"
