#!/usr/bin/env bash
# The model-file mutation fuzzer (tests/speech/model_fuzz_test.cpp) at length:
# many more mutated files than the test run's 300, from a chosen seed on.
#
#   bench/model_fuzz.sh [FILES] [FIRST_SEED]      (after scripts/build.sh with tests)
#
# Goal: no file crashes, hangs or outgrows the memory bound; a failure prints
# the SORRELVANE_FUZZ_SEED that repeats it.
set -euo pipefail
cd "$(dirname "$0")/.."

SORRELVANE_FUZZ_ITERATIONS=${1:-5000} SORRELVANE_FUZZ_SEED=${2:-1000} \
  exec build/tests/speech/model_fuzz_test --gtest_brief=1
