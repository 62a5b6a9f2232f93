#!/usr/bin/env bash
# Builds the SHA-256 routine and its tests for 64-bit ARM Linux with Debian's
# cross compiler and runs them under qemu on an emulated processor that has
# the ARMv8 SHA-2 instructions (tests/arm64): the only check here of the
# back-end the tool's Apple silicon host runs. VELMO_WERROR=ON makes
# warnings errors, as in scripts/build.sh; extra arguments go to CMake
# (e.g. -DCMAKE_CXX_COMPILER_LAUNCHER=ccache). Prints its time like
# scripts/test.sh, and with VELMO_PHASE_LOG set appends "arm64 seconds
# cpu-seconds" to that file.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${ARM64_BUILD_DIR:-build-arm64}"
start=$SECONDS
# Sets cpu to the processor seconds of the processes this shell waited for;
# `times` must run in this shell itself, not in a command substitution.
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
read_children_cpu() {
  times >"$times_file"
  cpu=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] }
    printf "%d\n", t }' "$times_file")
}
status=0
cmake -S tests/arm64 -B "$BUILD_DIR" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/tests/arm64/toolchain.cmake" \
  -DVELMO_WERROR="${VELMO_WERROR:-OFF}" "$@" >/dev/null
cmake --build "$BUILD_DIR" --parallel
(cd "$BUILD_DIR" && ctest --output-on-failure --timeout 300) || status=$?
took=$((SECONDS - start))
read_children_cpu
printf '== arm64: %dm%02ds (processor %dm%02ds)\n' $((took / 60)) $((took % 60)) $((cpu / 60)) $((cpu % 60))
if [ -n "${VELMO_PHASE_LOG:-}" ]; then echo "arm64 $took $cpu" >>"$VELMO_PHASE_LOG"; fi
exit "$status"
