#!/usr/bin/env bash
# Installs what Sorrelvane needs (as root on Debian 12), builds it and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh -DSORRELVANE_BUILD_TESTS=OFF
exec build/app/sorrelvane "$@"
