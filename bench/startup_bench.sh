#!/usr/bin/env bash
# Start-up time and idle memory of Sorrelvane beside a bare WebKitGTK window
# showing the same page, measured in the same run on a private desktop
# (Xvfb, D-Bus with a StatusNotifierWatcher, PulseAudio).
#   bench/startup_bench.sh [BUILD_DIR] [RUNS]
# Start-up: from launch to the page loaded and the start-up hook done (hot
# key, pill placed, tray built), from the milestones the program prints when
# SORRELVANE_TRACE is set. Memory: resident set of the process and of
# its WebKit helper processes, after IDLE_SECONDS at rest.
# Goals: start-up under 1 s; our RSS within 10% of the bare window's.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
runs=${2:-5}
idle_seconds=${IDLE_SECONDS:-3}

work=$(mktemp -d)
desktop="$work/desktop"
cleanup() {
  [[ -n "${watcher:-}" ]] && kill "$watcher" 2>/dev/null || true
  tests/harness/desktop.sh stop "$desktop" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

tests/harness/desktop.sh start "$desktop" >/dev/null
source "$desktop/env"
/usr/bin/python3 tests/app/status_notifier_watcher.py >"$work/watcher.log" 2>&1 &
watcher=$!
until grep -q ready "$work/watcher.log"; do sleep 0.05; done

now_us() { date +%s%6N; }
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }

# helper_rss PID NAME: summed RSS of the children of PID called NAME.
helper_rss() {
  local total=0 child
  for child in $(pgrep -P "$1" 2>/dev/null); do
    [[ "$(cat /proc/$child/comm 2>/dev/null)" == "$2"* ]] && total=$((total + $(rss_kb "$child")))
  done
  echo "$total"
}

# measure NAME MARKERS COMMAND...: one line "ms rss web network".
measure() {
  local name=$1 markers=$2; shift 2
  local home="$work/home-$name" log="$work/$name.err"
  rm -rf "$home" && mkdir -p "$home"
  local start; start=$(now_us)
  HOME="$home" SORRELVANE_TRACE=1 "$@" 2>"$log" >/dev/null &
  local pid=$!
  local deadline=$((SECONDS + 20))
  until [[ $(grep -cE "$markers" "$log") -ge $(awk -F'|' '{print NF}' <<<"$markers") ]]; do
    ((SECONDS < deadline)) || { echo "$name: no start-up milestones" >&2; cat "$log" >&2; kill "$pid"; return 1; }
    sleep 0.01
  done
  local last; last=$(grep -E "$markers" "$log" | awk '{print $NF}' | sort -n | tail -1)
  sleep "$idle_seconds"
  echo "$(((last - start) / 1000)) $(rss_kb "$pid") $(helper_rss "$pid" WebKitWebProces) $(helper_rss "$pid" WebKitNetworkPr)"
  kill "$pid"; wait "$pid" 2>/dev/null || true
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : int((a[NR/2] + a[NR/2+1]) / 2)}'; }

: >"$work/ours" && : >"$work/bare"
for ((run = 1; run <= runs; run++)); do
  measure sorrelvane "page loaded|started" "$build/app/sorrelvane" >>"$work/ours"
  measure bare "page loaded" "$build/bench/bare_webview" web/index.html >>"$work/bare"
done

report() {  # report LABEL FILE
  printf "%-12s start-up %5s ms   RSS %6s kB   WebKitWebProcess %6s kB   WebKitNetworkProcess %6s kB\n" "$1" \
    "$(cut -d' ' -f1 "$2" | median)" "$(cut -d' ' -f2 "$2" | median)" \
    "$(cut -d' ' -f3 "$2" | median)" "$(cut -d' ' -f4 "$2" | median)"
}
echo "medians of $runs runs (idle ${idle_seconds} s before memory):"
report sorrelvane "$work/ours"
report bare "$work/bare"
ours=$(cut -d' ' -f2 "$work/ours" | median)
bare=$(cut -d' ' -f2 "$work/bare" | median)
awk -v o="$ours" -v b="$bare" 'BEGIN {printf "RSS ratio sorrelvane / bare: %.3f (goal <= 1.10)\n", o / b}'
