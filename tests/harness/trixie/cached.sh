#!/usr/bin/env bash
# The newer desktops (GNOME 48, Plasma 6.3) as the tests use them: a Debian 13 chroot built once into
# ~/.cache/sorrelvane/desktops, keyed by the script that makes it and the packages, and guarded by a lock so that parallel
# test runs build it once and never delete a chroot another run has mounted.
#   cached.sh gnome|kwin6 build       build the chroot if missing (exit 77 when it cannot be built)
#   cached.sh gnome|kwin6 up|down     start / stop the desktop (builds first)
# A test that cannot have the desktop exits 77 (CTest's skip) with the reason on stderr.
set -u
desktop=$1 action=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
script=$here/run-$desktop-headless.sh
[ -x "$script" ] || { echo "no such desktop: $desktop" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "SKIP: building and entering a chroot needs root" >&2; exit 77; }
# What the chroot holds: the common script that makes it and the desktop's packages.
key=$( (cat "$here/headless-common.sh"; grep '^PACKAGES=' "$script") | sha256sum | cut -c1-12)
cache=${SORRELVANE_CACHE:-$HOME/.cache/sorrelvane}/desktops
mkdir -p "$cache"
export ROOT=$cache/$desktop-$key
export RTBASE=${SORRELVANE_DESKTOPS_RUN:-/tmp/sorrelvane-desktops-$desktop}
# One desktop of a kind at a time: its runtime dir and X display are fixed while it is up.
# The desktop's processes must not inherit the lock: each command below runs with fd 9 closed.
exec 9>"$ROOT.lock"
flock 9

build() {
  [ -f "$ROOT/.headless-ready" ] && return 0
  if [ -e "$ROOT" ]; then  # an interrupted build: never remove it while anything is mounted inside
    for m in "$ROOT$RTBASE" "$ROOT/dev" "$ROOT/sys" "$ROOT/proc"; do mountpoint -q "$m" && umount -R "$m"; done
    grep -q " $ROOT/" /proc/mounts && { echo "SKIP: $ROOT is still mounted" >&2; exit 77; }
    rm -rf "$ROOT"
  fi
  local t0=$SECONDS
  if ! "$script" up >"$ROOT.build.log" 2>&1 9>&-; then
    "$script" down >>"$ROOT.build.log" 2>&1 9>&-
    echo "SKIP: the $desktop chroot cannot be built ($(grep -m1 ERROR "$ROOT.build.log" || tail -1 "$ROOT.build.log"))" >&2
    exit 77
  fi
  "$script" down >>"$ROOT.build.log" 2>&1 9>&-
  echo "built $ROOT in $((SECONDS - t0)) s" | tee -a "$ROOT.build.log" >&2
}

case $action in
  build) build ;;
  up) build; "$script" up 9>&- || { "$script" down 9>&-; echo "SKIP: the $desktop desktop did not start" >&2; exit 77; } ;;
  down) "$script" down 9>&- ;;
  *) echo "usage: $0 gnome|kwin6 build|up|down" >&2; exit 2 ;;
esac
