#!/usr/bin/env bash
# Configures and builds velmo. BUILD_DIR and extra CMake arguments may be given;
# VELMO_WERROR=ON makes every compiler warning an error (CI sets it);
# VELMO_BENCH=ON builds the benchmarks under bench/ too.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMO_WERROR="${VELMO_WERROR:-OFF}" \
  ${VELMO_BENCH:+-DVELMO_BENCH="$VELMO_BENCH"} "$@" >/dev/null
cmake --build "$BUILD_DIR" --parallel
