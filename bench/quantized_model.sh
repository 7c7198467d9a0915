#!/usr/bin/env bash
# A q5_1 copy of a real converted model, made once with whisper.cpp's own
# quantize tool (built once from the cached whisper.cpp source against the
# cached libraries). Prints the path of the quantized file, kept beside the
# model it comes from.
#
#   bench/quantized_model.sh tiny.en|base.en|tiny|base|small
#
# Benchmark tooling: the product downloads the published quantized files.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=$(scripts/whisper.sh)
source_dir="$(scripts/whisper.sh --source)/examples"
quantize="$prefix/bin/quantize"
if [[ ! -x "$quantize" ]]; then
  g++ -O2 -std=c++17 -I"$prefix/include" -I"$source_dir" "$source_dir/quantize/quantize.cpp" \
    "$source_dir/common-ggml.cpp" "$source_dir/common.cpp" -o "$quantize.tmp" \
    -L"$prefix/lib" -Wl,-rpath,"$prefix/lib" -lwhisper -lggml -lggml-base -lpthread
  mv "$quantize.tmp" "$quantize"
fi
model=$(/usr/bin/python3 scripts/real_model.py "$1")
quantized="${model%.bin}-q5_1.bin"
if [[ ! -f "$quantized" ]]; then
  "$quantize" "$model" "$quantized.tmp" q5_1 >/dev/null 2>&1
  mv "$quantized.tmp" "$quantized"
fi
echo "$quantized"
