#!/usr/bin/env bash
# Runs every benchmark against the build in ./build (run scripts/test.sh or
# scripts/build.sh first). Each prints its own goal beside its numbers.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== audio preparation and capture handler"
build/bench/audio_bench
echo "== resamplers: alias rejection and CPU"
build/bench/resampler_bench
echo "== word error rate on 48 kHz microphone-like speech, linear beside libsoxr (tiny.en)"
bench/microphone_wer_bench.sh tiny.en
echo "== memory before, during and after a 10-minute dictation (tiny.en)"
bench/recording_memory_bench.sh tiny.en 10
echo "== hot-key handler"
build/bench/dictation_bench
echo "== transcription beside whisper-cli"
bench/transcribe_bench.sh
echo "== start-up and idle memory beside a bare WebKitGTK window"
bench/startup_bench.sh build
echo "== dictation latency from the key release"
bench/latency_bench.sh
echo "== word error rate of recognition settings (tiny.en)"
bench/wer_bench.sh tiny.en
echo "== threads at idle and through a dictation"
bench/threads.sh
echo "== built-in cleanup rules, in-process"
build/bench/rules_bench bench/cleanup/transcripts.tsv
echo "== cleanup quality and latency: recognised text, rules, cleanup service"
/usr/bin/python3 bench/cleanup_bench.py
