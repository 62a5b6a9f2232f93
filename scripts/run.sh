#!/usr/bin/env bash
# Sets up a fresh machine, builds velmo in Release mode and runs it with the
# given arguments (none: the window).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec ./build/velmo "$@"
