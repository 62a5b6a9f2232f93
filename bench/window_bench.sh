#!/usr/bin/env bash
# Window figures under Xvfb and Mesa's software renderer, from a bench build
# (build-bench, -DVELMO_BENCH_FRAMES=ON) that counts its frames:
#   start   velmo to its first frame against a bare GLFW + Dear ImGui window
#           drawing one text, alternated in one run (hyperfine)
#   idle    30 s untouched: the window's own CPU and the frames drawn after
#           it settled (VELMO_ADB / VELMO_FASTBOOT may name a fake phone;
#           BENCH_PAGE=devices idles on the devices page)
#   stream  a boot job whose fastboot prints 10,000 lines as fast as it can,
#           then the same lines paced over about 8 s (BENCH_PACE_MS=0.5):
#           the frame times while the log streams
#   scroll  the devices page with every device the tool can know (the
#           catalogue, the community list and 300 server-only devices with
#           pictures from a local server) scrolled top to bottom with the
#           wheel, first visit included: the frame times
# Usage: bench/window_bench.sh [start|idle|stream|scroll|all] [extra velmo arguments...]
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
  printf 'as fast as it can: '; tail -n +4 "$times" | median
  BENCH_PACE_MS=0.5 VELMO_ADB="$data/adb" VELMO_FASTBOOT="$PWD/bench/stream_fastboot" VELMO_TEST_NO_WAIT=1 \
    VELMO_BENCH_FRAME_TIMES="$times" VELMO_BENCH_RUN="boot --image $data/boot.img" \
    "$exe" --dir "$data" "$@" >/dev/null 2>&1 &
  vpid=$!
  sleep 14
  kill "$vpid"; wait "$vpid" 2>/dev/null || true
  printf 'paced: '; tail -n +4 "$times" | median
fi

if [ "$what" = scroll ] || [ "$what" = all ]; then
  echo "== devices page scrolled top to bottom"
  site="$data/site"
  mkdir -p "$site/catalog" "$site/pictures" "$site/dl"
  python3 - "$site" "$PWD/assets/photos" <<'PY'
import json, os, shutil, sys
site, photos = sys.argv[1], sys.argv[2]
jpgs = sorted(f for f in os.listdir(photos) if f.endswith(".jpg"))
cat = {}
for i in range(300):
    src = jpgs[i % len(jpgs)]
    shutil.copy(os.path.join(photos, src), os.path.join(site, "pictures", "p%03d.jpg" % i))
    cat["bench%03d" % i] = {"name": "Bench Phone %03d" % i, "soc": "SM%04d" % (8000 + i), "custom": True,
                            "image": "/pictures/p%03d.jpg" % i, "status": "Thử nghiệm",
                            "systems": ["iPadOS 27"], "features": ["Màn hình"]}
open(os.path.join(site, "catalog", "catalog.json"), "w").write(json.dumps(cat))
PY
  (cd "$site" && exec python3 -m http.server 0 --bind 127.0.0.1 >"$data/http.log" 2>&1) &
  hpid=$!
  for _ in $(seq 100); do grep -q 'port' "$data/http.log" 2>/dev/null && break; sleep 0.1; done
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$data/http.log" | head -1)
  printf 'server = "http://127.0.0.1:%s/dl"\n' "$port" > "$data/config.toml"
  times="$data/scroll-times"
  no_proxy=127.0.0.1 VELMO_BENCH_FRAME_TIMES="$times" "$exe" --dir "$data" "$@" >/dev/null 2>&1 &
  vpid=$!
  for _ in $(seq 200); do wid=$(xdotool search --name '^Velmo Tool$' 2>/dev/null | head -1 || true); [ -n "$wid" ] && break; sleep 0.1; done
  sleep 2
  # The catalogue arrives with the first fetch; a click on the devices tab
  # then shows it.
  xdotool mousemove --window "$wid" 1167 48 click 1
  sleep 1
  before=$(wc -l < "$times")
  xdotool mousemove --window "$wid" 640 500 click --repeat 400 --delay 16 5
  sleep 1
  kill "$vpid" "$hpid"; wait "$vpid" "$hpid" 2>/dev/null || true
  tail -n +"$((before + 1))" "$times" > "$data/scroll-only"; median < "$data/scroll-only"; awk '$1 > 30 { printf "frame %d: %s ms\n", NR, $1 }' "$data/scroll-only" | head -10
fi

if [ "$what" = idle ] || [ "$what" = all ]; then
  echo "== idle for 30 s"
  frames="$data/frames"
  VELMO_BENCH_FRAME_FILE="$frames" VELMO_BENCH_FRAME_TIMES="$data/idle-times" "$exe" --dir "$data" "$@" >/dev/null 2>&1 &
  vpid=$!
  if [ "${BENCH_PAGE:-}" = devices ]; then
    for _ in $(seq 200); do wid=$(xdotool search --name '^Velmo Tool$' 2>/dev/null | head -1 || true); [ -n "$wid" ] && break; sleep 0.1; done
    sleep 1
    xdotool mousemove --window "$wid" 1167 48 click 1 mousemove --window "$wid" 5 790
  fi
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
