#!/usr/bin/env bash
# Times sha256_file (each back-end) against sha256sum on one big file.
#   bench/sha256_vs_sha256sum.sh PATH/TO/sha256_file_main [SIZE_MIB]
# The file is random data (no sparse holes), read once first so every run
# hashes from the page cache and the numbers compare hashing, not the disk.
set -euo pipefail

tool=${1:?usage: $0 PATH/TO/sha256_file_main [SIZE_MIB]}
size_mib=${2:-1024}

file=$(mktemp /tmp/velmo-sha256-bench.XXXXXX)
trap 'rm -f "$file"' EXIT
head -c "$((size_mib * 1048576))" /dev/urandom >"$file"
cat "$file" >/dev/null

# Runs "$@", prints "<seconds> <first word of output>".
timed() {
    local start end out
    start=$(date +%s.%N)
    out=$("$@")
    end=$(date +%s.%N)
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }') ${out%% *}"
}

report() {
    local label=$1 seconds=$2
    awk -v l="$label" -v s="$seconds" -v m="$size_mib" \
        'BEGIN { printf "%-22s %7.3f s  %8.1f MB/s\n", l, s, m * 1.048576 / s }'
}

read -r ref_s ref_digest < <(timed sha256sum "$file")
echo "file: $size_mib MiB, digest $ref_digest"
report "sha256sum" "$ref_s"

status=0
for backend in $("$tool" --list); do
    read -r s digest < <(timed "$tool" --backend="$backend" "$file")
    report "sha256_file/$backend" "$s"
    if [[ $digest != "$ref_digest" ]]; then
        echo "  digest differs: $digest" >&2
        status=1
    fi
done
exit $status
