#!/usr/bin/env bash
# Compares `sorrelvane transcribe` (the settings it ships) with whisper.cpp's
# own whisper-cli, built from the same source, with its default settings, on
# the same WAV and model. The two run alternately. The model is the real base
# model (scripts/real_model.py), or one with its dimensions and random
# weights when no real weights can be downloaded.
#
#   bench/transcribe_bench.sh [RUNS]      (after scripts/build.sh)
#
# Goal: our wall time and peak memory no higher than whisper-cli's.
#
# With OTHER set to another build's program, that program's `sorrelvane
# transcribe` is the yardstick instead: e.g. one linked with a whisper.cpp
# built for this processor alone (GGML_NATIVE), against the portable one.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-3}
ours=build/app/sorrelvane

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
models="$work/home/.local/share/Sorrelvane/models"
mkdir -p "$models"
model="$models/ggml-base.en.bin"
if real=$(/usr/bin/python3 scripts/real_model.py base); then
  ln -s "$real" "$model"
else
  /usr/bin/python3 tests/speech/write_test_model.py "$model" --size base
fi
espeak-ng -w "$work/spoken.wav" \
  "Please send the quarterly report to the finance team by Friday afternoon, and copy me on the reply."
sox "$work/spoken.wav" -r 16000 -c 1 -b 16 "$work/speech.wav"
if [[ -n "${OTHER:-}" ]]; then
  yardstick="other"
  theirs=(env HOME="$work/home" XDG_DATA_HOME= "$OTHER" transcribe "$work/speech.wav")
else
  yardstick="whisper-cli"
  theirs=("$(scripts/whisper.sh)/bin/whisper-cli" -m "$model" -f "$work/speech.wav" -np)
fi

# Prints "wall_seconds max_rss_kib" for one run of the given command.
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>/dev/null
  cat "$work/time"
}

echo "model: $(readlink -f "$model"), runs: $runs, audio: $(soxi -D "$work/speech.wav") s"
: >"$work/ours" && : >"$work/theirs"
for ((i = 1; i <= runs; i++)); do
  HOME="$work/home" XDG_DATA_HOME= measure "$ours" transcribe "$work/speech.wav" | tee -a "$work/ours" |
    sed "s/^/run $i sorrelvane:  /"
  echo "  text: $(cat "$work/out")"
  measure "${theirs[@]}" | tee -a "$work/theirs" | sed "s/^/run $i $yardstick: /"
  echo "  text: $(sed "s/^\[[^]]*\] *//" "$work/out" | tr -d "\n")"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ours_wall=$(cut -d' ' -f1 "$work/ours" | median)
theirs_wall=$(cut -d' ' -f1 "$work/theirs" | median)
ours_rss=$(cut -d' ' -f2 "$work/ours" | median)
theirs_rss=$(cut -d' ' -f2 "$work/theirs" | median)
awk -v ow="$ours_wall" -v tw="$theirs_wall" -v orss="$ours_rss" -v trss="$theirs_rss" -v y="$yardstick" 'BEGIN {
  printf "median wall time: sorrelvane %.2f s, %s %.2f s (%+.1f%%, goal: not above)\n", ow, y, tw, (ow / tw - 1) * 100
  printf "median peak RSS:  sorrelvane %.0f MiB, %s %.0f MiB (%+.1f%%, goal: not above)\n",
         orss / 1024, y, trss / 1024, (orss / trss - 1) * 100
}'
