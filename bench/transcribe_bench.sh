#!/usr/bin/env bash
# Compares `sorrelvane transcribe` with whisper.cpp's own whisper-cli, built
# from the same source, on the same WAV and model with the same settings:
# greedy with one candidate, temperature fallback on, flash attention off, and
# min(4, hardware threads) threads (our default). The two run alternately.
# The model has the dimensions of ggml-base.en.bin and random weights.
#
#   bench/transcribe_bench.sh [RUNS]      (after scripts/build.sh)
#
# Goal: our wall time within 5% of whisper-cli's, peak memory within 10%.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-3}
ours=build/app/sorrelvane
theirs="$(scripts/whisper.sh)/bin/whisper-cli"
threads=$(( $(nproc) < 4 ? $(nproc) : 4 ))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
models="$work/home/.local/share/Sorrelvane/models"
mkdir -p "$models"
model="$models/ggml-base.en.bin"
python3 tests/speech/write_test_model.py "$model" --size base
espeak-ng -w "$work/spoken.wav" \
  "Please send the quarterly report to the finance team by Friday afternoon, and copy me on the reply."
sox "$work/spoken.wav" -r 16000 -c 1 -b 16 "$work/speech.wav"

# Prints "wall_seconds max_rss_kib" for one run of the given command.
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>/dev/null
  cat "$work/time"
}

echo "threads: $threads, runs: $runs, audio: $(soxi -D "$work/speech.wav") s"
: >"$work/ours" && : >"$work/theirs"
for ((i = 1; i <= runs; i++)); do
  HOME="$work/home" XDG_DATA_HOME= measure "$ours" transcribe "$work/speech.wav" | tee -a "$work/ours" |
    sed "s/^/run $i sorrelvane:  /"
  echo "  text: $(cat "$work/out")"
  measure "$theirs" -m "$model" -f "$work/speech.wav" -t "$threads" -bo 1 -bs 1 -nfa -np |
    tee -a "$work/theirs" | sed "s/^/run $i whisper-cli: /"
  echo "  text: $(sed "s/^\[[^]]*\] *//" "$work/out" | tr -d "\n")"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ours_wall=$(cut -d' ' -f1 "$work/ours" | median)
theirs_wall=$(cut -d' ' -f1 "$work/theirs" | median)
ours_rss=$(cut -d' ' -f2 "$work/ours" | median)
theirs_rss=$(cut -d' ' -f2 "$work/theirs" | median)
awk -v ow="$ours_wall" -v tw="$theirs_wall" -v orss="$ours_rss" -v trss="$theirs_rss" 'BEGIN {
  printf "median wall time: sorrelvane %.2f s, whisper-cli %.2f s (%+.1f%%, goal within 5%%)\n", ow, tw, (ow / tw - 1) * 100
  printf "median peak RSS:  sorrelvane %.0f MiB, whisper-cli %.0f MiB (%+.1f%%, goal within 10%%)\n",
         orss / 1024, trss / 1024, (orss / trss - 1) * 100
}'
