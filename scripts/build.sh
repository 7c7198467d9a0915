#!/usr/bin/env bash
# Configures and builds Sorrelvane (and its tests) into ./build, or into the
# folder SORRELVANE_BUILD_DIR names.
# Needs the packages of install-deps.sh; builds whisper.cpp and llama.cpp once
# (cached).
set -euo pipefail
cd "$(dirname "$0")/.."

whisper_prefix=$(scripts/whisper.sh)
llama_prefix=$(scripts/llama.sh)
build_dir=${SORRELVANE_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_PREFIX_PATH="$whisper_prefix;$llama_prefix" "$@" >/dev/null
cmake --build "$build_dir"
