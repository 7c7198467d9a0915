#!/usr/bin/env bash
# The program's threads at idle and through one dictation, on a private
# desktop (Xvfb, D-Bus, PulseAudio).
#
#   bench/threads.sh            (after scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

desktop=$(mktemp -d)
trap 'tests/harness/desktop.sh stop "$desktop"; rm -rf "$desktop"' EXIT
tests/harness/desktop.sh start "$desktop" >/dev/null
tests/harness/with-desktop.sh "$desktop" /usr/bin/python3 bench/threads.py build/app/sorrelvane
