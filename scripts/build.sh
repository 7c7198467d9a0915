#!/usr/bin/env bash
# Configures and builds Sorrelvane (and its tests) into ./build.
# Needs the packages of install-deps.sh; builds whisper.cpp once (cached).
set -euo pipefail
cd "$(dirname "$0")/.."

whisper_prefix=$(scripts/whisper.sh)
cmake -S . -B build -G Ninja -DCMAKE_PREFIX_PATH="$whisper_prefix" "$@" >/dev/null
cmake --build build
