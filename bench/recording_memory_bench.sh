#!/usr/bin/env bash
# Resident memory before, during and after a long dictation
# (bench/recording_memory_bench.cpp), with real Whisper weights in a
# temporary home.
#
#   bench/recording_memory_bench.sh [tiny.en|base] [MINUTES] [--keep]   (after scripts/build.sh)
# --keep leaves the recording and the allocator as they were before Release.
set -euo pipefail
cd "$(dirname "$0")/.."
model=$(/usr/bin/python3 scripts/real_model.py "${1:-tiny.en}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.local/share/Sorrelvane/models"
ln -s "$(realpath "$model")" "$work/home/.local/share/Sorrelvane/models/ggml-base.en.bin"
# Half a minute of espeak-ng speech at 48 kHz stereo, with pauses between sentences.
espeak-ng -w "$work/speech.wav" "Please send the quarterly report to the finance team by Friday. \
I think we should order more coffee for the office kitchen. Remind me to water the plants before I leave \
for the airport tomorrow morning. Thanks for the feedback on the draft, I will update the slides tonight."
sox "$work/speech.wav" -t raw -e floating-point -b 32 -r 48000 -c 2 "$work/speech.f32" rate -v 48000 pad 0.5 0.5
HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" build/bench/recording_memory_bench "$work/speech.f32" "${2:-10}" ${3:+"$3"}
