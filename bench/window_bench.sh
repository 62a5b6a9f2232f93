#!/usr/bin/env bash
# Window figures under Xvfb and Mesa's software renderer, from a bench build
# (build-bench, -DVELMO_BENCH_FRAMES=ON) that counts its frames:
#   start   velmo to its first frame against a bare GLFW + Dear ImGui window
#           drawing one text, alternated run by run, with the median ratio
#           of the pairs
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
#   wait    the install page waiting for a phone (its cable's dots moving)
#           against a bare window of the same size animating four dots at
#           the same rate: each alone, 15 s of CPU after 5 s of start,
#           alternated over BENCH_ROUNDS rounds (3), and their ratio
# VELMO_EXE names another velmo to measure (a build of another branch);
# BENCH_VS names a second one that start and wait measure in the same run.
# Usage: bench/window_bench.sh [start|idle|stream|scroll|wait|all] [extra velmo arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
what="${1:-all}"; shift || true
BUILD_DIR=build-bench scripts/build.sh -DVELMO_BENCH_FRAMES=ON -DVELMO_TESTS=OFF >/dev/null
exe="${VELMO_EXE:-$PWD/build-bench/velmo}"
bare="$PWD/build-bench/velmo_bare_window"
bare_animating="$PWD/build-bench/velmo_bare_animating_window"
data="$(mktemp -d)"
trap 'rm -rf "$data"; [ -n "${xpid:-}" ] && kill "$xpid" 2>/dev/null || true' EXIT

exec 3< <(Xvfb -displayfd 4 -screen 0 1600x1000x24 -nolisten tcp 4>&1 2>/dev/null & echo "pid $!")
read -r _ xpid <&3
read -r display <&3
export DISPLAY=":$display" LIBGL_ALWAYS_SOFTWARE=1

mid() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }

if [ "$what" = start ] || [ "$what" = all ]; then
  echo "== start to first frame: velmo against the bare window, alternated over BENCH_RUNS runs (21)"
  # ms_of COMMAND...: wall milliseconds from start to exit.
  ms_of() {
    local t0=$EPOCHREALTIME
    "$@" >/dev/null 2>&1 || true
    awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f\n", (b - a) * 1000 }'
  }
  starts="$data/starts"
  : > "$starts"
  for _ in 1 2; do  # warm the caches
    VELMO_BENCH_EXIT_AFTER_FRAMES=1 "$exe" --dir "$data" "$@" >/dev/null 2>&1 || true
    "$bare" >/dev/null 2>&1 || true
  done
  for _ in $(seq "${BENCH_RUNS:-21}"); do
    v=$(VELMO_BENCH_EXIT_AFTER_FRAMES=1 ms_of "$exe" --dir "$data" "$@")
    b=$(ms_of "$bare")
    o=""
    [ -n "${BENCH_VS:-}" ] && o=$(VELMO_BENCH_EXIT_AFTER_FRAMES=1 ms_of "$BENCH_VS" --dir "$data" "$@")
    echo "$v $b $o" >> "$starts"
  done
  printf 'velmo median %s ms, bare median %s ms\n' "$(awk '{ print $1 }' "$starts" | mid)" "$(awk '{ print $2 }' "$starts" | mid)"
  printf 'velmo / bare, median of the pairs: %s\n' "$(awk '{ printf "%.3f\n", $1 / $2 }' "$starts" | mid)"
  if [ -n "${BENCH_VS:-}" ]; then
    printf 'vs median %s ms; vs / bare, median of the pairs: %s\n' "$(awk '{ print $3 }' "$starts" | mid)" \
      "$(awk '{ printf "%.3f\n", $3 / $2 }' "$starts" | mid)"
  fi
fi

if [ "$what" = wait ] || [ "$what" = all ]; then
  echo "== waiting for a phone: CPU over 15 s after 5 s of start, each alone, alternated"
  # A phone that never comes: both tools answer with an empty list.
  printf '#!/bin/sh\n[ "$1" = devices ] && echo "List of devices attached"\nexit 0\n' > "$data/adb-none"
  printf '#!/bin/sh\nexit 0\n' > "$data/fastboot-none"
  chmod +x "$data/adb-none" "$data/fastboot-none"
  hz=$(getconf CLK_TCK)
  # cpu_of NAME COMMAND...: "NAME cpu% fps" for 15 s after the first 5.
  cpu_of() {
    local name="$1"; shift
    rm -f "$data/wait-frames"
    VELMO_BENCH_FRAME_FILE="$data/wait-frames" BARE_FRAME_FILE="$data/wait-frames" \
      VELMO_ADB="$data/adb-none" VELMO_FASTBOOT="$data/fastboot-none" "$@" >/dev/null 2>&1 &
    local pid=$!
    sleep 5
    local t0 f0 t1 f1
    t0=$(awk '{print $14 + $15}' "/proc/$pid/stat"); f0=$(cat "$data/wait-frames" 2>/dev/null || echo 0)
    sleep 15
    t1=$(awk '{print $14 + $15}' "/proc/$pid/stat"); f1=$(cat "$data/wait-frames" 2>/dev/null || echo 0)
    kill "$pid"; wait "$pid" 2>/dev/null || true
    awk -v n="$name" -v a="$t0" -v b="$t1" -v hz="$hz" -v f0="$f0" -v f1="$f1" \
      'BEGIN { printf "%s %.1f %.1f\n", n, (b - a) / hz / 15 * 100, (f1 - f0) / 15 }'
  }
  results="$data/wait-results"
  : > "$results"
  for round in $(seq "${BENCH_ROUNDS:-3}"); do
    cpu_of velmo "$exe" --dir "$data" "$@" >> "$results"
    cpu_of bare "$bare_animating" >> "$results"
    [ -n "${BENCH_VS:-}" ] && cpu_of vs "$BENCH_VS" --dir "$data" "$@" >> "$results"
    tail -n "$([ -n "${BENCH_VS:-}" ] && echo 3 || echo 2)" "$results" |
      awk -v r="$round" '{ cpu[$1] = $2; fps[$1] = $3 }
        END { printf "round %d: velmo %.1f%% (%.1f frames/s), bare %.1f%% (%.1f frames/s), ratio %.2f", r, cpu["velmo"], fps["velmo"], cpu["bare"], fps["bare"], cpu["velmo"] / cpu["bare"]
              if ("vs" in cpu) printf "; vs %.1f%% (%.1f frames/s), ratio %.2f", cpu["vs"], fps["vs"], cpu["vs"] / cpu["bare"]
              printf "\n" }'
  done
  for who in velmo bare vs; do
    grep -q "^$who " "$results" || continue
    printf '%s median %s%% of one core, %s frames/s\n' "$who" \
      "$(awk -v w="$who" '$1 == w { print $2 }' "$results" | mid)" "$(awk -v w="$who" '$1 == w { print $3 }' "$results" | mid)"
  done
  printf 'velmo / bare, median of the rounds: %s\n' "$(awk '$1 == "velmo" { v = $2 } $1 == "bare" { printf "%.2f\n", v / $2 }' "$results" | mid)"
  if [ -n "${BENCH_VS:-}" ]; then
    printf 'vs / bare, median of the rounds: %s\n' "$(awk '$1 == "bare" { b = $2 } $1 == "vs" { printf "%.2f\n", $2 / b }' "$results" | mid)"
  fi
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
