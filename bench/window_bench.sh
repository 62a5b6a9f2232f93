#!/usr/bin/env bash
# Window figures under Xvfb and Mesa's software renderer, from a bench build
# (build-bench, -DVELMO_BENCH_FRAMES=ON) that counts its frames:
#   start   velmo to its first frame against a bare GLFW + Dear ImGui window
#           drawing one text, alternated in one run (hyperfine)
#   idle    30 s untouched: the window's own CPU and the frames drawn after
#           it settled (VELMO_ADB / VELMO_FASTBOOT may name a fake phone)
#   stream  a boot job whose fastboot prints 10,000 lines as fast as it can:
#           the frame times while the log streams
# Usage: bench/window_bench.sh [start|idle|stream|all] [extra velmo arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
what="${1:-all}"; shift || true
BUILD_DIR=build-bench scripts/build.sh -DVELMO_BENCH_FRAMES=ON -DVELMO_TESTS=OFF >/dev/null
exe="$PWD/build-bench/velmo"
bare="$PWD/build-bench/velmo_bare_window"
data="$(mktemp -d)"
trap 'rm -rf "$data"; [ -n "${xpid:-}" ] && kill "$xpid" 2>/dev/null || true' EXIT

exec 3< <(Xvfb -displayfd 4 -screen 0 1600x1000x24 -nolisten tcp 4>&1 2>/dev/null & echo "pid $!")
read -r _ xpid <&3
read -r display <&3
export DISPLAY=":$display" LIBGL_ALWAYS_SOFTWARE=1

if [ "$what" = start ] || [ "$what" = all ]; then
  echo "== start to first frame (velmo / bare window)"
  hyperfine -N --warmup 2 --runs 15 \
    "env VELMO_BENCH_EXIT_AFTER_FRAMES=1 $exe --dir $data $*" "$bare"
fi

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "%.2f ms median, %.2f ms max over %d frames\n", v[int((NR + 1) / 2)], v[NR], NR }'; }

if [ "$what" = stream ] || [ "$what" = all ]; then
  echo "== frames while 10,000 lines stream into the log"
  times="$data/times"
  head -c 4096 /dev/zero > "$data/boot.img"
  printf '#!/bin/sh\n[ "$1" = devices ] && echo "List of devices attached"\nexit 0\n' > "$data/adb"
  chmod +x "$data/adb"
  VELMO_ADB="$data/adb" VELMO_FASTBOOT="$PWD/bench/stream_fastboot" VELMO_TEST_NO_WAIT=1 \
    VELMO_BENCH_FRAME_TIMES="$times" VELMO_BENCH_RUN="boot --image $data/boot.img" \
    "$exe" --dir "$data" "$@" >/dev/null 2>&1 &
  vpid=$!
  sleep 12
  kill "$vpid"; wait "$vpid" 2>/dev/null || true
  tail -n +4 "$times" | median
fi

if [ "$what" = idle ] || [ "$what" = all ]; then
  echo "== idle for 30 s"
  frames="$data/frames"
  VELMO_BENCH_FRAME_FILE="$frames" VELMO_BENCH_FRAME_TIMES="$data/idle-times" "$exe" --dir "$data" "$@" >/dev/null 2>&1 &
  vpid=$!
  sleep 3
  ticks() { awk '{print $14 + $15}' "/proc/$vpid/stat"; }
  hz=$(getconf CLK_TCK)
  f0=$(cat "$frames"); t0=$(ticks)
  sleep 30
  f1=$(cat "$frames"); t1=$(ticks)
  kill "$vpid"; wait "$vpid" 2>/dev/null || true
  awk -v a="$t0" -v b="$t1" -v hz="$hz" -v f0="$f0" -v f1="$f1" \
    'BEGIN { printf "cpu %.2f%% of one core over 30 s; frames after settling: %d\n", (b - a) / hz / 30 * 100, f1 - f0 }'
  tail -n +4 "$data/idle-times" | median
fi
