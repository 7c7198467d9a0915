#!/usr/bin/env bash
# Installs what Sorrelvane needs (on Debian 12; packages through sudo unless
# run as root), builds it and starts it as the user who runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh -DSORRELVANE_BUILD_TESTS=OFF
exec build/app/sorrelvane "$@"
