#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz (clang, ASan, UBSan) and runs
# one of them for a while.
#   bench/fuzz.sh TARGET SECONDS
# TARGET: fuzz_catalog_json, fuzz_device_catalog or fuzz_menu_file.
# The corpus grows in build-fuzz/corpus/TARGET; crashing inputs are kept in
# build-fuzz/crashes/TARGET. Several runs may start at once: the build is
# done under a lock. VELMO_FUZZ_TIMEOUT (seconds, 10 by default) is how long
# one input may take before it counts as a hang; raise it on a loaded machine.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 2 ]; then
  echo "usage: bench/fuzz.sh TARGET SECONDS" >&2
  exit 2
fi
target=$1
seconds=$2
case "$target" in
  fuzz_catalog_json) dict=tests/fuzz/catalog_json.dict ;;
  fuzz_device_catalog | fuzz_menu_file) dict=tests/fuzz/toml.dict ;;
  *) echo "unknown target: $target" >&2; exit 2 ;;
esac
case "$seconds" in
  '' | *[!0-9]*) echo "SECONDS must be a whole number" >&2; exit 2 ;;
esac

build=build-fuzz
mkdir -p "$build"
(
  flock 9
  if [ ! -f "$build/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVELMO_FUZZ=ON -DVELMO_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" --target "$target"
) 9>"$build/.lock"

corpus=$build/corpus/$target
crashes=$build/crashes/$target
mkdir -p "$corpus" "$crashes"
# The carried texts are good starting points for the TOML readers.
if [ "$target" = fuzz_device_catalog ]; then
  cp -n assets/devices.toml assets/community.toml "$corpus/"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout="${VELMO_FUZZ_TIMEOUT:-10}" -max_len=16384 \
  -dict="$dict" -artifact_prefix="$crashes/" -print_final_stats=1 \
  "$corpus" "tests/fuzz/seeds/$target"
