#!/usr/bin/env bash
# A private desktop for the tests: Xvfb, a D-Bus session bus and a PulseAudio
# daemon with a null sink, all living in one folder.
#   desktop.sh start DIR [--wm|--sway|--kwin]
#                                start them; writes DIR/env for with-desktop.sh.
#                                With --wm, also a real window manager: openbox
#                                with its default configuration, which binds
#                                Alt+Space to its window menu as most desktops do.
#                                With --sway, also a headless sway (a wlroots
#                                Wayland compositor) whose socket WAYLAND_DISPLAY
#                                names, and SWAYSOCK for swaymsg; its bar
#                                "tray" stays invisible, with no swaybar,
#                                until a test asks for them.
#                                With --kwin, a headless KWin (KDE's
#                                compositor) with its own XWayland in place of
#                                Xvfb and, started by the bus on demand,
#                                xdg-desktop-portal with its KDE backend
#   desktop.sh stop DIR          stop them by their PIDs
# Tests add their own audio sources with pactl (pipe sources, sines...).
set -euo pipefail

cmd=$1
dir=$(realpath -m "$2")
wm=${3:-}

wait_for() {  # wait_for SECONDS TEST...
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

start_x() {
  : >"$dir/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset \
    3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  echo $! >"$dir/xvfb.pid"
  wait_for 10 test -s "$dir/display"
  echo "export DISPLAY=:$(head -n1 "$dir/display")" >>"$dir/env"
}

start_dbus() {
  dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4 \
    3>"$dir/dbus.address" 4>"$dir/dbus.pid"
  wait_for 10 test -s "$dir/dbus.address"
  echo "export DBUS_SESSION_BUS_ADDRESS='$(head -n1 "$dir/dbus.address")'" >>"$dir/env"
}

start_pulse() {
  mkdir -p "$dir/pulse/home" "$dir/pulse/rt"
  cat >"$dir/pulse/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/pulse/rt/native
load-module module-null-sink sink_name=virt rate=48000 channels=2
PA
  echo "autospawn = no" >"$dir/pulse/client.conf"
  # Without a DISPLAY PulseAudio starts no D-Bus daemon of its own.
  env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$dir/pulse/home" \
    XDG_RUNTIME_DIR="$dir/pulse/rt" PULSE_RUNTIME_PATH="$dir/pulse/rt" \
    PULSE_STATE_PATH="$dir/pulse/home/state" \
    pulseaudio -n --daemonize=no --system=false --exit-idle-time=-1 --disallow-exit \
    --use-pid-file=no --realtime=no --high-priority=no --log-target=stderr \
    -F "$dir/pulse/default.pa" >"$dir/pulse.log" 2>&1 &
  echo $! >"$dir/pulse.pid"
  wait_for 10 test -S "$dir/pulse/rt/native"
  # Its clients would otherwise write a cookie into the tester's own home.
  cat >>"$dir/env" <<ENV
export PULSE_SERVER=unix:$dir/pulse/rt/native
export PULSE_CLIENTCONFIG=$dir/pulse/client.conf
export PULSE_COOKIE=$dir/pulse/cookie
ENV
}

start_wm() {
  # The D-Bus and display of this desktop only; no session autostart.
  (source "$dir/env" && exec openbox --sm-disable --config-file /etc/xdg/openbox/rc.xml) >"$dir/openbox.log" 2>&1 &
  echo $! >"$dir/openbox.pid"
  # Managing: it has named itself on the root window.
  wait_for 20 bash -c "source '$dir/env' && xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"
}

start_sway() {
  # sway refuses to run as root: under root it runs as nobody, and clients
  # running as root reach its socket all the same; under a normal user it
  # runs as that user. Its runtime folder is its own: it must belong to the
  # user it runs as. XWayland is off: it rejects clients of a user it does not know.
  local rt="$dir/sway" as_sway_user=()
  mkdir -p "$rt" && chmod 700 "$rt"
  if [[ $(id -u) -eq 0 ]]; then
    chown nobody:nogroup "$rt"
    as_sway_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  fi
  # A bar, hidden until a test shows it and starts swaybar itself: as the
  # user the tests run as, on their bus, which sway's own start would not be.
  cat >"$dir/sway.conf" <<SWAY
output HEADLESS-1 resolution 1280x800
xwayland disable
bar {
  id tray
  mode invisible
  swaybar_command true
}
SWAY
  env -i PATH="$PATH" XDG_RUNTIME_DIR="$rt" HOME="$rt" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
    WLR_RENDERER=pixman "${as_sway_user[@]}" \
    sway -c "$dir/sway.conf" >"$dir/sway.log" 2>&1 &
  echo $! >"$dir/sway.pid"
  wait_for 20 bash -c "compgen -G '$rt/sway-ipc.*.sock' >/dev/null && compgen -G '$rt/wayland-*.lock' >/dev/null"
  local lock
  lock=$(compgen -G "$rt/wayland-*.lock" | head -n1)
  wait_for 10 test -S "${lock%.lock}"
  cat >>"$dir/env" <<ENV
export WAYLAND_DISPLAY=${lock%.lock}
export SWAYSOCK=$(compgen -G "$rt/sway-ipc.*.sock" | head -n1)
ENV
}

kwin_environment() {
  # What a Plasma session sets. The bus daemon hands it to the portals it
  # starts, whose settings (kglobalaccel's among them) stay in this folder.
  local home="$dir/kde-home"
  mkdir -p "$home/.config" "$home/.local/share" "$home/.cache"
  export XDG_RUNTIME_DIR="$dir/runtime" HOME="$home" XDG_CONFIG_HOME="$home/.config"
  export XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_SESSION_TYPE=wayland
  export XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 QT_QPA_PLATFORM=wayland
  export WAYLAND_DISPLAY=wayland-kwin KWIN_COMPOSE=Q
  echo "export XDG_CURRENT_DESKTOP=KDE" >>"$dir/env"
  # What the portals would open (System Settings, a browser) is only noted
  # in DIR/opened, for the tests to see.
  mkdir -p "$dir/bin"
  printf '#!/bin/sh\necho "$*" >>"%s/opened"\n' "$dir" >"$dir/bin/xdg-open"
  chmod +x "$dir/bin/xdg-open"
  export PATH="$dir/bin:$PATH"
}

portal_answers() {  # portal_answers INTERFACE
  (source "$dir/env" && gdbus call --session -d org.freedesktop.portal.Desktop -o /org/freedesktop/portal/desktop \
    -m org.freedesktop.DBus.Properties.Get "org.freedesktop.portal.$1" version) >/dev/null 2>&1
}

start_kwin() {
  # The installed binary carries a file capability that a container may
  # refuse to execute; a plain copy runs.
  cp /usr/bin/kwin_wayland "$dir/kwin_wayland"
  # Its own XWayland, as on Plasma: X11 windows (the pill) are KWin's to
  # manage and focus. The program it starts hands over the X display.
  (source "$dir/env" && exec "$dir/kwin_wayland" --virtual --xwayland --width 1280 --height 800 \
    --socket wayland-kwin --no-lockscreen --no-kactivities \
    "sh -c 'printf \"export DISPLAY=%s\\nexport XAUTHORITY=%s\\n\" \"\$DISPLAY\" \"\$XAUTHORITY\" >$dir/xwayland.env'") \
    >"$dir/kwin.log" 2>&1 &
  echo $! >"$dir/kwin.pid"
  wait_for 30 test -S "$dir/runtime/wayland-kwin"
  wait_for 30 test -s "$dir/xwayland.env"
  cat "$dir/xwayland.env" >>"$dir/env"
  echo "export WAYLAND_DISPLAY=wayland-kwin" >>"$dir/env"
  # The first call starts the portal and its KDE backend.
  wait_for 60 portal_answers GlobalShortcuts
  wait_for 30 portal_answers RemoteDesktop
}

case $cmd in
  start)
    "$0" stop "$dir" 2>/dev/null || true
    rm -rf "$dir" && mkdir -p "$dir/runtime" && chmod 700 "$dir/runtime"
    cat >"$dir/env" <<ENV
export NO_AT_BRIDGE=1
export GSETTINGS_BACKEND=memory
export XDG_RUNTIME_DIR=$dir/runtime
export DESKTOP_DIR=$dir
ENV
    [[ $wm == --kwin ]] && kwin_environment
    [[ $wm == --kwin ]] || start_x
    start_dbus
    start_pulse
    [[ $wm == --wm ]] && start_wm
    [[ $wm == --sway ]] && start_sway
    [[ $wm == --kwin ]] && start_kwin
    echo "desktop.sh: ready in $dir"
    ;;
  stop)
    for name in kwin sway openbox pulse dbus xvfb; do
      [[ -s "$dir/$name.pid" ]] && kill "$(head -n1 "$dir/$name.pid")" 2>/dev/null || true
      rm -f "$dir/$name.pid"
    done
    ;;
  *)
    echo "usage: desktop.sh start DIR [--wm|--sway|--kwin] | stop DIR" >&2
    exit 2
    ;;
esac
