#!/usr/bin/env bash
# Word error rate and recognition time of whisper.cpp settings, today's beside
# the ones Sorrelvane ships, on recordings the benchmark makes itself
# (espeak-ng and flite voices), with real Whisper weights.
#
#   bench/wer_bench.sh [MODEL] [SETTINGS] [THREADS] [--phrases|--vocabulary|--languages]
#                                                               (after scripts/build.sh)
#
# MODEL is one of scripts/real_model.py's (tiny.en, base.en, tiny, base,
# small; default tiny.en), or one of them with -q5_1, quantized from the real
# one (bench/quantized_model.sh). SETTINGS picks whisper-cli settings by
# number, e.g. 1,2,5 (see bench/wer_bench.py), or none; THREADS runs them all
# with that many threads (for a busy machine). --phrases: three sentences a recording, and
# phrase-by-phrase recognition beside the one-pass one. --vocabulary:
# `sorrelvane transcribe` without and with a vocabulary prompt, on sentences
# full of its words and on ordinary ones; --languages: German and French,
# the language detected and given, with base (SETTINGS and THREADS are
# ignored by both).
# Several minutes for tiny.en on a quiet machine; base takes about twice as long.
set -euo pipefail
cd "$(dirname "$0")/.."

name=${1:-tiny.en}
if [[ "$name" == *-q5_1 ]]; then
  model=$(bench/quantized_model.sh "${name%-q5_1}")
else
  model=$(/usr/bin/python3 scripts/real_model.py "$name")
fi
/usr/bin/python3 bench/wer_bench.py "$(scripts/whisper.sh)/bin/whisper-cli" "$model" build/app/sorrelvane \
  ${2:+--settings "$2"} ${3:+--threads "$3"} ${4:+"$4"}
