#!/usr/bin/env bash
# Builds and runs every test (unit and end-to-end) through CTest.
# --sanitize: the same suite built with AddressSanitizer and UBSan.
# Prints how long the build and the test run took, on the clock and in
# processor time (user + system, of every process started); with
# VELMO_PHASE_LOG set, also appends "name seconds cpu-seconds" lines to that
# file (.ci/run lists them at its end).
set -euo pipefail
cd "$(dirname "$0")/.."
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
# Sets children_cpu to the processor seconds used so far by the processes
# this script waited for. `times` must run in this shell itself: a command
# substitution's subshell starts with no children of its own.
children_cpu=0
read_children_cpu() {
  times >"$times_file"
  children_cpu=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] }
    printf "%d\n", t }' "$times_file")
}
# What a fresh machine lacks first (at once when everything is there).
scripts/install-deps.sh
phase_start=$SECONDS
read_children_cpu
phase_cpu=$children_cpu
phase_done() {
  read_children_cpu
  local took=$((SECONDS - phase_start)) cpu=$((children_cpu - phase_cpu))
  printf '== %s: %dm%02ds (processor %dm%02ds)\n' "$1" $((took / 60)) $((took % 60)) $((cpu / 60)) $((cpu % 60))
  if [ -n "${VELMO_PHASE_LOG:-}" ]; then echo "$1 $took $cpu" >>"$VELMO_PHASE_LOG"; fi
  phase_start=$SECONDS
  phase_cpu=$children_cpu
}
if [ "${1:-}" = "--sanitize" ]; then
  name=sanitize
  export BUILD_DIR=build-asan
  # -O1 and line tables only (-g1): about half of -O2 -g's compile time,
  # while the reports still name every frame's function, file and line.
  # The precompiled headers are used here only; the Release build compiles
  # each file on its own, so a missing #include still fails there.
  scripts/build.sh -DVELMO_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DVELMO_PCH="${VELMO_PCH:-ON}"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  name=release
  export BUILD_DIR=build
  scripts/build.sh -DVELMO_PCH="${VELMO_PCH:-OFF}"
fi
phase_done "build-$name"
cd "$BUILD_DIR"
# Most end-to-end tests wait on child programs rather than the processor,
# so run more of them at once than there are cores.
jobs=$(( $(nproc) * 2 ))
[ "$jobs" -lt 4 ] && jobs=4
status=0
# Every test once: one that fails fails the run.
ctest --output-on-failure --parallel "$jobs" --timeout 600 || status=$?
phase_done "tests-$name"
exit "$status"
