#!/usr/bin/env bash
# Builds and runs every test (unit and end-to-end) through CTest.
# --sanitize: the same suite built with AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--sanitize" ]; then
  export BUILD_DIR=build-asan
  scripts/build.sh -DVELMO_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  export BUILD_DIR=build
  scripts/build.sh
fi
cd "$BUILD_DIR"
# Most end-to-end tests wait on child programs rather than the processor,
# so run more of them at once than there are cores.
jobs=$(( $(nproc) * 2 ))
[ "$jobs" -lt 4 ] && jobs=4
ctest --output-on-failure --parallel "$jobs" --timeout 600
