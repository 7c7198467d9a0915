#!/usr/bin/env bash
# Word error rate on 48 kHz microphone-like recordings, the old linear
# resampling beside libsoxr (bench/microphone_wer_bench.py), with real
# Whisper weights.
#
#   bench/microphone_wer_bench.sh [tiny.en|base] [NOISE_LEVELS]   (after scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
model=$(/usr/bin/python3 scripts/real_model.py "${1:-tiny.en}")
/usr/bin/python3 bench/microphone_wer_bench.py "$model" build/app/sorrelvane ${2:+--noise-db "$2"}
