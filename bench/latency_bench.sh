#!/usr/bin/env bash
# Dictation latency on a private desktop (Xvfb, D-Bus, PulseAudio): from the
# key release to the text in a focused field, by phase, for 2, 5, 10 and 20 s
# of speech, beside whisper.cpp's whisper-cli with its default settings on the
# same audio and model.
#
#   bench/latency_bench.sh [RUNS] [--kwin | --sway]      (after scripts/build.sh)
#
# With --kwin the desktop is headless KWin and the key and the paste go
# through the desktop portals (tests/harness/desktop.sh --kwin); with --sway
# it is headless sway, the key comes from the press/release commands and the
# paste goes through the virtual keyboard (tests/harness/desktop.sh --sway).
#
# The model is the real base model (scripts/real_model.py fetches and converts
# it once), or SORRELVANE_TEST_MODEL=/path/ggml-base.en.bin. Goals (base-size
# model, 2 cores): release to text at most 1.0 s at 5 s of speech and 1.5 s at
# 20 s; everything but recognition, the cleanup round trip and the fixed
# pauses ("other") under 30 ms.
set -euo pipefail
cd "$(dirname "$0")/.."

desktop=$(mktemp -d)
trap 'tests/harness/desktop.sh stop "$desktop"; rm -rf "$desktop"' EXIT
tests/harness/desktop.sh start "$desktop" ${2:-} >/dev/null
tests/harness/with-desktop.sh "$desktop" /usr/bin/python3 bench/latency_bench.py \
  build/app/sorrelvane "$(scripts/whisper.sh)/bin/whisper-cli" "${1:-3}" ${2:-}
