#!/usr/bin/env bash
# Window figures under Xvfb and Mesa's software renderer, from a bench build
# (build-bench, -DVELMO_BENCH_FRAMES=ON) that counts its frames:
#   start   velmo to its first frame against a bare GLFW + Dear ImGui window
#           drawing one text, alternated run by run, with the median ratio
#           of the pairs: until the first frame is shown (each program
#           writes the clock then) and until the run that stops after it
#           has ended
#   idle    30 s untouched: the window's own CPU and the frames drawn after
#           it settled (VELMO_ADB / VELMO_FASTBOOT may name a fake phone;
#           BENCH_PAGE=devices idles on the devices page)
#   stream  a boot job whose fastboot prints 100 lines, and one that prints
#           200,000 (BENCH_LONG_LINES), each spread over 12 s, alternated
#           over BENCH_ROUNDS rounds (3): frames a second, CPU and RSS
#           while the log streams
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
# Two modes run the build of another commit (BENCH_BEFORE, default main;
# exported with git archive into build-bench-before) beside this one:
#   huge    10,000 server-only devices, each with its own 4096 x 4096 PNG
#           (made by the local server on the fly), scrolled top to bottom a
#           screen per frame: peak RSS and the frame times (a window past
#           BENCH_RSS_CAP_MIB, default 3072, is stopped there and said so)
#   silent  three devices of devices.toml whose pictures are on three
#           hosts that take connections and never answer: time from the
#           click on the devices tab until every carried photo on screen
#           shows
# Usage: bench/window_bench.sh [start|idle|stream|scroll|wait|huge|silent|all] [extra velmo arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
what="${1:-all}"; shift || true
BUILD_DIR=build-bench scripts/build.sh -DVELMO_BENCH_FRAMES=ON -DVELMO_TESTS=OFF >/dev/null
exe="${VELMO_EXE:-$PWD/build-bench/velmo}"
if [ "$what" = huge ] || [ "$what" = silent ]; then
  before_ref="${BENCH_BEFORE:-main}"
  rm -rf build-bench-before/src && mkdir -p build-bench-before/src
  git archive "$before_ref" | tar -x -C build-bench-before/src
  cmake -S build-bench-before/src -B build-bench-before/build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVELMO_BENCH_FRAMES=ON -DVELMO_TESTS=OFF >/dev/null
  cmake --build build-bench-before/build --parallel >/dev/null
  before_exe="$PWD/build-bench-before/build/velmo"
fi
bare="$PWD/build-bench/velmo_bare_window"
bare_animating="$PWD/build-bench/velmo_bare_animating_window"
data="$(mktemp -d)"
trap 'rm -rf "$data"; for p in ${xpid:-} ${hpid:-} ${spid:-}; do kill "$p" 2>/dev/null || true; done' EXIT

exec 3< <(Xvfb -displayfd 4 -screen 0 1600x1000x24 -nolisten tcp 4>&1 2>/dev/null & echo "pid $!")
read -r _ xpid <&3
read -r display <&3
export DISPLAY=":$display" LIBGL_ALWAYS_SOFTWARE=1

# The other build keeps its own data folder: each keeps its baked fonts there.
vs_data="$data/vs"
mkdir -p "$vs_data"

mid() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }

# The id of the window named "Velmo Tool" once it is mapped.
window_id() {
  local wid=""
  for _ in $(seq 300); do wid=$(xdotool search --name '^Velmo Tool$' 2>/dev/null | head -1 || true); [ -n "$wid" ] && break; sleep 0.1; done
  echo "$wid"
}

if [ "$what" = start ] || [ "$what" = all ]; then
  echo "== start to first frame: velmo against the bare window, alternated over BENCH_RUNS runs (21)"
  # run_of COMMAND...: "shown exit", wall milliseconds from start until the
  # first frame is on the screen (as the program itself reads the clock)
  # and until it has ended.
  run_of() {
    rm -f "$data/shown"
    local t0=$EPOCHREALTIME
    VELMO_BENCH_SHOWN_FILE="$data/shown" "$@" >/dev/null 2>&1 || true
    local t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" -v s="$(cat "$data/shown" 2>/dev/null || echo 0)" \
      'BEGIN { printf "%.1f %.1f\n", (s > 0 ? (s - a) * 1000 : -1), (b - a) * 1000 }'
  }
  starts="$data/starts"
  : > "$starts"
  for _ in 1 2; do  # warm the caches (the system's, and the baked fonts)
    VELMO_BENCH_EXIT_AFTER_FRAMES=1 "$exe" --dir "$data" "$@" >/dev/null 2>&1 || true
    [ -n "${BENCH_VS:-}" ] && { VELMO_BENCH_EXIT_AFTER_FRAMES=1 "$BENCH_VS" --dir "$vs_data" "$@" >/dev/null 2>&1 || true; }
    "$bare" >/dev/null 2>&1 || true
  done
  for _ in $(seq "${BENCH_RUNS:-21}"); do
    v=$(VELMO_BENCH_EXIT_AFTER_FRAMES=1 run_of "$exe" --dir "$data" "$@")
    b=$(run_of "$bare")
    o=""
    [ -n "${BENCH_VS:-}" ] && o=$(VELMO_BENCH_EXIT_AFTER_FRAMES=1 run_of "$BENCH_VS" --dir "$vs_data" "$@")
    echo "$v $b $o" >> "$starts"
  done
  # Columns: velmo shown, exit; bare shown, exit; the other build's, if any.
  for f in "1 shown" "2 ended"; do
    read -r n what_of <<< "$f"
    printf '%s: velmo median %s ms, bare median %s ms; velmo / bare, median of the pairs: %s\n' "$what_of" \
      "$(awk -v c="$n" '{ print $c }' "$starts" | mid)" "$(awk -v c="$n" '{ print $(c + 2) }' "$starts" | mid)" \
      "$(awk -v c="$n" '{ printf "%.3f\n", $c / $(c + 2) }' "$starts" | mid)"
    if [ -n "${BENCH_VS:-}" ]; then
      printf '%s: vs median %s ms; vs / bare, median of the pairs: %s\n' "$what_of" \
        "$(awk -v c="$n" '{ print $(c + 4) }' "$starts" | mid)" \
        "$(awk -v c="$n" '{ printf "%.3f\n", $(c + 4) / $(c + 2) }' "$starts" | mid)"
    fi
  done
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
    [ -n "${BENCH_VS:-}" ] && cpu_of vs "$BENCH_VS" --dir "$vs_data" "$@" >> "$results"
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
  echo "== a long job's log: 100 lines against 200,000 (BENCH_LONG_LINES), each spread over 12 s, alternated over BENCH_ROUNDS rounds (3)"
  head -c 4096 /dev/zero > "$data/boot.img"
  printf '#!/bin/sh\n[ "$1" = devices ] && echo "List of devices attached"\nexit 0\n' > "$data/adb"
  chmod +x "$data/adb"
  hz=$(getconf CLK_TCK)
  # stream_of LINES: "LINES frames/s cpu-s/s rss-median-MiB rss-max-MiB"
  # over seconds 4 to 10 of the window, while the job prints.
  stream_of() {
    rm -f "$data/stream-frames"
    BENCH_LINES="$1" BENCH_STREAM_SECONDS=12 VELMO_ADB="$data/adb" VELMO_FASTBOOT="$PWD/bench/stream_fastboot" \
      VELMO_TEST_NO_WAIT=1 VELMO_BENCH_FRAME_FILE="$data/stream-frames" VELMO_BENCH_RUN="boot --image $data/boot.img" \
      "$exe" --dir "$data" "${extra[@]}" >/dev/null 2>&1 &
    local pid=$! f0 f1 t0 t1
    # The count is rewritten after each frame: a read may find it empty.
    frames_now() { local n=""; while [ -z "$n" ]; do n=$(cat "$data/stream-frames" 2>/dev/null || true); done; echo "$n"; }
    sleep 4
    f0=$(frames_now); t0=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    : > "$data/rss"
    for _ in $(seq 24); do
      awk '/^VmRSS/ { print int($2 / 1024) }' "/proc/$pid/status" >> "$data/rss"
      sleep 0.25
    done
    f1=$(frames_now); t1=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    kill "$pid"; wait "$pid" 2>/dev/null || true
    awk -v n="$1" -v f0="${f0:-0}" -v f1="${f1:-0}" -v a="$t0" -v b="$t1" -v hz="$hz" \
      -v m="$(mid < "$data/rss")" -v x="$(sort -n "$data/rss" | tail -1)" \
      'BEGIN { printf "%d %.1f %.2f %d %d\n", n, (f1 - f0) / 6, (b - a) / hz / 6, m, x }'
  }
  extra=("$@")
  long="${BENCH_LONG_LINES:-200000}"
  results="$data/stream-results"
  : > "$results"
  for round in $(seq "${BENCH_ROUNDS:-3}"); do
    stream_of 100 >> "$results"
    stream_of "$long" >> "$results"
    tail -n 2 "$results" | awk -v r="$round" '{ f[NR] = $2; c[NR] = $3; m[NR] = $4; x[NR] = $5 }
      END { printf "round %d: 100 lines %.1f frames/s, CPU %.2f s/s, RSS %d MiB (max %d); long %.1f frames/s, CPU %.2f s/s, RSS %d MiB (max %d)\n", r, f[1], c[1], m[1], x[1], f[2], c[2], m[2], x[2] }'
  done
  for n in 100 "$long"; do
    awk -v n="$n" '$1 == n' "$results" > "$data/of-n"
    printf '%s lines: frames/s min %s median %s; RSS max MiB min %s median %s\n' "$n" \
      "$(awk '{ print $2 }' "$data/of-n" | sort -n | head -1)" "$(awk '{ print $2 }' "$data/of-n" | mid)" \
      "$(awk '{ print $5 }' "$data/of-n" | sort -n | head -1)" "$(awk '{ print $5 }' "$data/of-n" | mid)"
  done
  printf 'RSS max, long minus 100 lines, median of the rounds: %s MiB\n' \
    "$(awk -v n="$long" '$1 == 100 { s = $5 } $1 == n { print $5 - s }' "$results" | mid)"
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
  wid=$(window_id)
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

if [ "$what" = huge ]; then
  echo "== 10,000 devices with 4096 x 4096 pictures, scrolled top to bottom (before: $before_ref)"
  cap_kib=$(( ${BENCH_RSS_CAP_MIB:-3072} * 1024 ))
  python3 - "$data/huge.port" <<'PY' &
import http.server, json, socketserver, struct, sys, zlib
W = H = 4096
N = 10000
catalog = json.dumps({"huge%05d" % i: {"name": "Huge Phone %05d" % i, "soc": "SM%04d" % (i % 10000), "custom": True,
                                       "image": "/pictures/p%05d.png" % i, "status": "Thử nghiệm"}
                      for i in range(N)}).encode()
# Rows after the first repeat the row above (PNG filter "up"), so every
# picture shares its compressed tail; only the first row's colour differs.
rest = (b"\x02" + bytes(3 * W)) * (H - 1)
c = zlib.compressobj(9); c.compress(b"\x01" + bytes(3 * W)); c.flush(zlib.Z_FULL_FLUSH)
tail = (c.compress(rest) + c.flush())[:-4]
def chunk(kind, body): return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
def png(i):
    first = b"\x01" + bytes([i % 256, i // 256 % 256, 160]) + bytes(3 * (W - 1))
    c = zlib.compressobj(9)
    data = c.compress(first) + c.flush(zlib.Z_FULL_FLUSH) + tail + struct.pack(">I", zlib.adler32(rest, zlib.adler32(first)))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)) + chunk(b"IDAT", data)
            + chunk(b"IEND", b""))
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self):
        body = None
        if self.path == "/catalog/catalog.json": body = catalog
        elif self.path.startswith("/pictures/p") and self.path.endswith(".png"): body = png(int(self.path[11:-4]))
        if body is None:
            self.send_response(404); self.send_header("Content-Length", "0"); self.end_headers(); return
        self.send_response(200); self.send_header("Content-Length", str(len(body))); self.end_headers()
        try: self.wfile.write(body)
        except OSError: pass
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer): daemon_threads = True
s = Server(("127.0.0.1", 0), Handler)
open(sys.argv[1], "w").write(str(s.server_address[1]))
s.serve_forever()
PY
  hpid=$!
  for _ in $(seq 100); do [ -s "$data/huge.port" ] && break; sleep 0.1; done
  port=$(cat "$data/huge.port")
  # 2,544 rows of 154 points; a wheel notch scrolls 70.
  notches=$(( (10000 + 200) / 4 * 154 / 70 + 100 ))
  for side in before after; do
    run_exe="$exe"; [ "$side" = before ] && run_exe="$before_exe"
    dir="$data/huge-$side"; mkdir -p "$dir"
    printf 'server = "http://127.0.0.1:%s/dl"\n' "$port" > "$dir/config.toml"
    times="$dir/times"
    frames="$dir/frames"
    no_proxy=127.0.0.1 VELMO_BENCH_FRAME_FILE="$frames" VELMO_BENCH_FRAME_TIMES="$times" "$run_exe" --dir "$dir" "$@" \
      >/dev/null 2>&1 &
    vpid=$!
    wid=$(window_id)
    sleep 3
    xdotool mousemove --window "$wid" 1167 48 click 1
    sleep 2
    start_line=$(wc -l < "$times")
    # A screen at a time (nine notches, 630 points), each drawn before the
    # next, so both builds see every row whatever their frame time.
    xdotool mousemove --window "$wid" 640 500
    stopped=""
    step=0
    while [ "$step" -lt "$notches" ]; do
      # The count is rewritten after each frame: a read may find it empty.
      drawn=$(cat "$frames"); drawn=${drawn:-0}
      xdotool click --repeat 9 --delay 1 5
      step=$((step + 9))
      for _ in $(seq 600); do now=$(cat "$frames"); [ "${now:-0}" -gt "$drawn" ] && break; sleep 0.05; done
      rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$vpid/status" 2>/dev/null || echo 0)
      if [ "${rss:-0}" -gt "$cap_kib" ]; then stopped="$step"; break; fi
    done
    if [ -z "$stopped" ]; then sleep 3; fi
    import -window "$wid" "$data/huge-$side.png" 2>/dev/null || true
    hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$vpid/status")
    kill "$vpid"; wait "$vpid" 2>/dev/null || true
    tail -n +"$((start_line + 1))" "$times" > "$dir/scroll-only"
    printf '%-6s peak RSS %d MiB' "$side" $(( hwm / 1024 ))
    if [ -n "$stopped" ]; then
      printf ' (past the cap after %d of %d rows: stopped)' $(( stopped * 70 / 154 )) $(( (10000 + 200) / 4 ))
    fi
    printf '; frames: '; median < "$dir/scroll-only"
    if [ -n "${BENCH_KEEP_SHOTS:-}" ]; then cp "$data/huge-$side.png" "$BENCH_KEEP_SHOTS/" 2>/dev/null || true; fi
  done
  kill "$hpid" 2>/dev/null; wait "$hpid" 2>/dev/null || true
fi

if [ "$what" = silent ]; then
  echo "== carried photos with three silent picture hosts (before: $before_ref)"
  # Listening sockets nobody accepts on: the connection is made, no answer comes.
  python3 -c '
import socket, sys, time
socks = []
for _ in range(3):
    s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(64); socks.append(s)
open(sys.argv[1], "w").write(" ".join(str(s.getsockname()[1]) for s in socks) + "\n")
time.sleep(100000)' "$data/silent.ports" &
  spid=$!
  for _ in $(seq 100); do [ -s "$data/silent.ports" ] && break; sleep 0.1; done
  read -r p1 p2 p3 < "$data/silent.ports"
  for side in before after; do
    run_exe="$exe"; [ "$side" = before ] && run_exe="$before_exe"
    app="$data/silent-$side"; mkdir -p "$app/data"
    cp "$run_exe" "$app/velmo"
    : > "$app/devices.toml"
    for k in 1 2 3; do
      port=$(eval echo "\$p$k")
      cat >> "$app/devices.toml" <<TOML
[[device]]
id = "silent$k"
name = "Silent $k"
soc = "S"
fastboot_products = []
root_partition = "p"
boot_image = "b"
root_image = "r"
default_os = "1"
os = ["1"]
repos = []
build = { cwd = ".", cmd = ["true"] }
image = "http://127.0.0.1:$port/p.jpg"
TOML
    done
    (cd "$app" && exec env no_proxy=127.0.0.1 ./velmo --dir data "$@" >/dev/null 2>&1) &
    vpid=$!
    wid=$(window_id)
    sleep 3
    # One process clicks the tab and then takes screenshots until the
    # photos show; the time is at the end of the screenshot that shows them.
    shown=$(python3 -c '
import re, subprocess, sys, time
wid = sys.argv[1]
def grey(px, w, col, row):
    x0, y0 = 14 + col * 313, 20 + row * 154  # boxes inside the crop below
    hits = sum(1 for y in range(y0, y0 + 60) for x in range(x0, x0 + 44)
               if all(abs(px[(y * w + x) * 3 + i] - v) <= 2 for i, v in enumerate((229, 229, 234))))
    return hits > 0.7 * 44 * 60
subprocess.run(["xdotool", "mousemove", "--window", wid, "1167", "48", "click", "1", "mousemove", "--window", wid, "5", "790"])
t0 = time.monotonic()
seen, last = [], 0.0
while time.monotonic() - t0 < 120:
    shot = subprocess.run(["import", "-window", wid, "-crop", "1240x620+16+140", "-depth", "8", "ppm:-"],
                          capture_output=True).stdout
    at = time.monotonic() - t0
    head = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", shot)
    if not head: continue
    w, px = int(head.group(1)), shot[head.end():]
    # The first row: the carried device, then the three silent ones, which
    # show the placeholder once the page is up; no other box may.
    silent = all(grey(px, w, col, 0) for col in (1, 2, 3))
    others = [grey(px, w, col, row) for row in range(4) for col in range(4) if row > 0 or col == 0]
    if silent and not any(others):
        print("%.2f s (page first seen at %s, the screenshot before at %.2f s)" % (at, seen[0] if seen else "-", last))
        sys.exit(0)
    if silent and not seen: seen.append("%.2f s with %d photos grey" % (at, sum(others)))
    last = at
print("over 120 s")' "$wid")
    import -window "$wid" "$data/silent-$side.png" 2>/dev/null || true
    if [ -n "${BENCH_KEEP_SHOTS:-}" ]; then cp "$data/silent-$side.png" "$BENCH_KEEP_SHOTS/" 2>/dev/null || true; fi
    kill "$vpid"; wait "$vpid" 2>/dev/null || true
    printf '%-6s carried photos on screen after %s\n' "$side" "$shown"
  done
  kill "$spid" 2>/dev/null; wait "$spid" 2>/dev/null || true
fi

if [ "$what" = idle ] || [ "$what" = all ]; then
  echo "== idle for 30 s"
  frames="$data/frames"
  VELMO_BENCH_FRAME_FILE="$frames" VELMO_BENCH_FRAME_TIMES="$data/idle-times" "$exe" --dir "$data" "$@" >/dev/null 2>&1 &
  vpid=$!
  if [ "${BENCH_PAGE:-}" = devices ]; then
    wid=$(window_id)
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
