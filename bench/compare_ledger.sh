#!/usr/bin/env bash
# corvanel beside ledger-cli and hledger on the same books: the trial balance of a FEC read straight from the
# file (`corvanel fec balance`) against `ledger balance` and `hledger balance` on the same entries written as
# a journal. Several runs each (hyperfine), medians, ratios to ledger-cli, and peak memory (GNU time).
#   bench/compare_ledger.sh [POSTINGS]      (default 1 015 139 posting lines)
# Installs ledger, hledger, hyperfine and time from Debian when missing; builds corvanel in Release.
set -euo pipefail
cd "$(dirname "$0")/.."
postings="${1:-1015139}"
work="${BENCH_DIR:-${TMPDIR:-/tmp}/corvanel-bench}"
runs="${RUNS:-5}"
mkdir -p "$work"

missing=()
for tool in ledger hledger hyperfine; do command -v "$tool" >/dev/null || missing+=("$tool"); done
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq && $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

cmake --preset release >/dev/null
cmake --build --preset release --target corvanel >/dev/null
bin="$PWD/build/release/corvanel"

python3 bench/gen_books.py "$postings" "$work/books"

corvanel_cmd="$bin --data $work/data fec balance $work/books.fec"
ledger_cmd="ledger -f $work/books.ledger balance"
hledger_cmd="hledger -f $work/books.ledger balance"

hyperfine --warmup 1 --runs "$runs" --export-json "$work/hyperfine.json" \
  -n corvanel "$corvanel_cmd" -n ledger "$ledger_cmd" -n hledger "$hledger_cmd" >/dev/null

peak() { /usr/bin/time -f %M sh -c "$1 >/dev/null 2>&1" 2>&1 | tail -1; }
{
  echo "corvanel $(peak "$corvanel_cmd")"
  echo "ledger $(peak "$ledger_cmd")"
  echo "hledger $(peak "$hledger_cmd")"
} >"$work/peak.txt"

python3 - "$work" "$postings" <<'PY'
import json, sys
work, postings = sys.argv[1], sys.argv[2]
runs = {r["command"]: r for r in json.load(open(f"{work}/hyperfine.json"))["results"]}
peak = dict(line.split() for line in open(f"{work}/peak.txt"))
ref = runs["ledger"]["median"]
ref_mem = int(peak["ledger"])
print(f"Balance de {int(postings):,} lignes d'écritures (médiane sur {len(runs['ledger']['times'])} passages)".replace(",", " "))
print(f"{'programme':<10} {'médiane (s)':>12} {'/ ledger':>9} {'mémoire (Mo)':>13} {'/ ledger':>9}")
for name in ("corvanel", "ledger", "hledger"):
    r = runs[name]
    mem = int(peak[name])
    print(f"{name:<10} {r['median']:>12.3f} {r['median'] / ref:>9.2f} {mem / 1024:>13.0f} {mem / ref_mem:>9.2f}")
PY
