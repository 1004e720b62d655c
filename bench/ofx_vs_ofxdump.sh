#!/bin/sh
# Reads one generated OFX statement (100 000 transactions by default) with corvanel and with ofxdump (libofx),
# and prints both timings side by side. ofxdump's time grows with the square of the file (about 17 s for
# 20 000 transactions on a small machine), so it runs once; ours is the best of three runs.
# Usage: bench/ofx_vs_ofxdump.sh [build directory, default build/release] [transactions, default 100000]
set -eu
build=${1:-build/release}
count=${2:-100000}
bench="$build/bench/corvanel_ofx_bench"
[ -x "$bench" ] || { echo "build $bench first (Release)" >&2; exit 1; }
command -v ofxdump >/dev/null || { echo "ofxdump (Debian package ofx) is not installed" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
file="$tmp/statement.ofx"
"$bench" --write-ofx "$file" "$count"
size=$(wc -c <"$file")

best_ours=""
for i in 1 2 3; do
  set -- $("$bench" --read-ofx "$file")
  ours_count=$1
  best_ours=$(echo "$2 ${best_ours:-$2}" | awk '{print ($1 < $2) ? $1 : $2}')
done

t0=$(date +%s%N)
ofxdump "$file" >"$tmp/dump.txt" 2>/dev/null || true
t1=$(date +%s%N)
dump_ms=$(( (t1 - t0) / 1000000 ))
dump_count=$(grep -c "Financial institution's ID for this transaction" "$tmp/dump.txt" || true)

printf 'file: %s bytes, %s transactions, windows-1252, OFX 1.02\n' "$size" "$count"
printf '%-36s %14s %10s\n' "reader" "transactions" "time (ms)"
printf '%-36s %14s %10s\n' "corvanel decode + parseOfx (best of 3)" "$ours_count" "$best_ours"
printf '%-36s %14s %10s\n' "ofxdump (libofx, whole process)" "$dump_count" "$dump_ms"
