#!/usr/bin/env bash
# Word error rate and recognition time of whisper.cpp settings, today's beside
# the ones Sorrelvane ships, on recordings the benchmark makes itself
# (espeak-ng and flite voices), with real Whisper weights.
#
#   bench/wer_bench.sh [tiny.en|base] [SETTINGS] [THREADS]    (after scripts/build.sh)
#
# SETTINGS picks settings by number, e.g. 1,2,5 (see bench/wer_bench.py);
# THREADS runs them all with that many threads (for a busy machine).
# Several minutes for tiny.en on a quiet machine; base takes about twice as long.
set -euo pipefail
cd "$(dirname "$0")/.."

model=$(/usr/bin/python3 scripts/real_model.py "${1:-tiny.en}")
/usr/bin/python3 bench/wer_bench.py "$(scripts/whisper.sh)/bin/whisper-cli" "$model" build/app/sorrelvane \
  ${2:+--settings "$2"} ${3:+--threads "$3"}
