#!/usr/bin/env bash
# with-desktop.sh DIR COMMAND...: runs COMMAND inside the desktop started by
# desktop.sh.
set -euo pipefail
source "$1/env"
shift
exec "$@"
