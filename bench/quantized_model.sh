#!/usr/bin/env bash
# A q5_1 copy of a real converted model, made once with whisper.cpp's own
# quantize tool (built once from the cached whisper.cpp source against the
# cached libraries). Prints the path of the quantized file, kept beside the
# model it comes from.
#
#   bench/quantized_model.sh tiny.en|base
#
# Benchmark tooling: the product downloads the published quantized files.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=$(scripts/whisper.sh)
cache="${SORRELVANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/sorrelvane}"
source_dir="$cache/src/whisper.cpp-1.9.1/examples"
quantize="$prefix/bin/quantize"
if [[ ! -x "$quantize" ]]; then
  g++ -O2 -std=c++17 -I"$prefix/include" -I"$source_dir" "$source_dir/quantize/quantize.cpp" \
    "$source_dir/common-ggml.cpp" "$source_dir/common.cpp" -o "$quantize.tmp" \
    "$prefix/lib/libwhisper.a" "$prefix/lib/libggml.a" "$prefix/lib/libggml-cpu.a" "$prefix/lib/libggml-base.a" \
    -fopenmp -lpthread
  mv "$quantize.tmp" "$quantize"
fi
model=$(/usr/bin/python3 scripts/real_model.py "$1")
quantized="${model%.bin}-q5_1.bin"
if [[ ! -f "$quantized" ]]; then
  "$quantize" "$model" "$quantized.tmp" q5_1 >/dev/null 2>&1
  mv "$quantized.tmp" "$quantized"
fi
echo "$quantized"
