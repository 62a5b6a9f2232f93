#!/usr/bin/env bash
# Times `velmo pull` of one big file from the local test server against
# `curl -s -o FILE URL` alone: the bare copy from the socket to the disk,
# which a pull (that also hashes every byte) should keep up with.
#   bench/pull_bench.sh PATH/TO/velmo [SIZE_MIB] [ROUNDS]
# Both read the same file from the same server on 127.0.0.1; the file is read
# once first so the server sends it from the page cache. The two alternate,
# each round in the other order (curl first, then velmo first, ...), into
# fresh files, and each round gives the ratio velmo / curl of its pair, so a
# machine whose speed drifts moves both. Peak resident memory comes from
# /usr/bin/time -v. Files are written below TMPDIR (default /tmp; /dev/shm
# leaves the disk out). The last lines give the median ratio and velmo's
# largest peak; no speed is asserted.
set -euo pipefail

velmo=$(realpath "${1:?usage: $0 PATH/TO/velmo [SIZE_MIB] [ROUNDS]}")
size_mib=${2:-1024}
rounds=${3:-9}
here=$(cd "$(dirname "$0")" && pwd)
server_py="$here/../tests/fake/build_server.py"
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/velmo-pull-bench.XXXXXX")
server_pid=""
cleanup() {
    [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

profile=ipados-27.0-bench
mkdir -p "$work/root/dl/sheng/$profile" "$work/engine"
file="$work/root/dl/sheng/$profile/root.img"
head -c "$((size_mib * 1048576))" /dev/urandom >"$file"
digest=$(sha256sum "$file" | cut -d' ' -f1)
cat >"$work/root/dl/sheng/index.toml" <<EOF
[[build]]
os = "27"
profile = "$profile"
date = "2026-01-01"

[[build.files]]
kind = "root"
path = "$profile/root.img"
size = $((size_mib * 1048576))
sha256 = "$digest"
EOF
cat "$file" >/dev/null

export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
coproc SERVER { exec python3 -B "$server_py" "$work/root" --port 0 --idle-timeout 600; }
server_pid=$SERVER_PID
read -r word port <&"${SERVER[0]}"
[[ $word == PORT ]] || { echo "test server did not start" >&2; exit 1; }
server="http://127.0.0.1:$port/dl"
url="$server/sheng/$profile/root.img"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
peak_kib() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }

status=0
curl_seconds=""
velmo_seconds=""
velmo_peak=""
run_curl() {
    rm -f "$work/curl.out"
    local start end
    start=$(now)
    /usr/bin/time -v -o "$work/curl.time" curl -s -o "$work/curl.out" "$url"
    end=$(now)
    curl_seconds=$(elapsed "$start" "$end")
    [[ $(stat -c %s "$work/curl.out") == $((size_mib * 1048576)) ]] || { echo "  curl: short file" >&2; status=1; }
    rm -f "$work/curl.out"
}
run_velmo() {
    rm -rf "$work/engine/sheng"
    local start end
    start=$(now)
    if ! /usr/bin/time -v -o "$work/velmo.time" "$velmo" pull --device sheng --dir "$work/engine" \
            --server "$server" >"$work/velmo.out" 2>"$work/velmo.err"; then
        echo "  velmo pull failed: $(cat "$work/velmo.err")" >&2
        status=1
    fi
    end=$(now)
    velmo_seconds=$(elapsed "$start" "$end")
    velmo_peak=$(peak_kib "$work/velmo.time")
    rm -rf "$work/engine/sheng"
}

echo "file: $size_mib MiB from $url, $rounds rounds"
printf '%-6s %10s %10s %8s %12s\n' round "curl -o" "velmo" ratio "velmo peak"
: >"$work/ratios"
: >"$work/peaks"
for ((round = 1; round <= rounds; round++)); do
    if ((round % 2)); then run_curl; run_velmo; else run_velmo; run_curl; fi
    ratio=$(awk -v v="$velmo_seconds" -v c="$curl_seconds" 'BEGIN { printf "%.3f", v / c }')
    echo "$ratio" >>"$work/ratios"
    echo "$velmo_peak" >>"$work/peaks"
    printf '%-6s %9.3fs %9.3fs %8s %8.1f MiB\n' "$round" "$curl_seconds" "$velmo_seconds" "$ratio" \
        "$(awk -v k="$velmo_peak" 'BEGIN { print k / 1024 }')"
done
median=$(sort -n "$work/ratios" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
peak=$(sort -n "$work/peaks" | tail -1)
echo "median ratio velmo / curl -o: $median"
awk -v k="$peak" 'BEGIN { printf "velmo peak resident memory: %.1f MiB\n", k / 1024 }'
exit $status
