#!/usr/bin/env bash
# Times `velmo pull` of one big file from the local test server against
# `curl -s -o FILE URL && sha256sum FILE`, the pair a user would otherwise run.
#   bench/pull_bench.sh PATH/TO/velmo [SIZE_MIB] [ROUNDS]
# Both read the same file from the same server on 127.0.0.1; the file is read
# once first so the server sends it from the page cache. Each round runs the
# pair and then velmo, into fresh folders. Peak resident memory comes from
# /usr/bin/time -v. No speed is asserted: the numbers are for reading side by side.
set -euo pipefail

velmo=$(realpath "${1:?usage: $0 PATH/TO/velmo [SIZE_MIB] [ROUNDS]}")
size_mib=${2:-1024}
rounds=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
server_py="$here/../tests/fake/build_server.py"
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }

work=$(mktemp -d /tmp/velmo-pull-bench.XXXXXX)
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
report() {  # label seconds peak_kib
    awk -v l="$1" -v s="$2" -v k="$3" -v m="$size_mib" \
        'BEGIN { printf "%-28s %8.3f s  %8.1f MB/s  peak %7.1f MiB\n", l, s, m * 1.048576 / s, k / 1024 }'
}

echo "file: $size_mib MiB from $url"
status=0
for ((round = 1; round <= rounds; round++)); do
    rm -f "$work/curl.out"
    start=$(now)
    /usr/bin/time -v -o "$work/curl.time" curl -s -o "$work/curl.out" "$url"
    middle=$(now)
    /usr/bin/time -v -o "$work/sum.time" sha256sum "$work/curl.out" >"$work/sum.txt"
    end=$(now)
    curl_peak=$(peak_kib "$work/curl.time")
    sum_peak=$(peak_kib "$work/sum.time")
    report "curl -o + sha256sum" "$(elapsed "$start" "$end")" "$((curl_peak > sum_peak ? curl_peak : sum_peak))"
    report "  of which curl -o" "$(elapsed "$start" "$middle")" "$curl_peak"
    report "  of which sha256sum" "$(elapsed "$middle" "$end")" "$sum_peak"
    [[ $(cut -d' ' -f1 "$work/sum.txt") == "$digest" ]] || { echo "  curl: digest differs" >&2; status=1; }
    rm -f "$work/curl.out"

    rm -rf "$work/engine/sheng"
    start=$(now)
    if ! /usr/bin/time -v -o "$work/velmo.time" "$velmo" pull --device sheng --dir "$work/engine" \
            --server "$server" >"$work/velmo.out" 2>"$work/velmo.err"; then
        echo "  velmo pull failed: $(cat "$work/velmo.err")" >&2
        status=1
    fi
    end=$(now)
    report "velmo pull" "$(elapsed "$start" "$end")" "$(peak_kib "$work/velmo.time")"
done
exit $status
