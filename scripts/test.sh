#!/usr/bin/env bash
# Installs what the tests need (as root on Debian 12), builds everything and
# runs the whole test suite. The tests start their own X server, D-Bus and
# PulseAudio; nothing needs to be running.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --test
scripts/build.sh -DSORRELVANE_BUILD_TESTS=ON
ctest --test-dir build --output-on-failure -j2
