#!/usr/bin/env bash
# The stored 1 000 000-line company beside ledger-cli, in one run: a change (one rule added), the trial balance,
# the FEC import into a fresh company and the FEC export, each start-up included, against `ledger balance` on the
# same books as a journal; then how corvanel.db grows over a few small changes, and the API bench on 100 000
# bank lines. Medians of RUNS runs (hyperfine); GNU time around every run gives its peak memory and bytes written.
#   bench/foundation.sh [CORVANEL_BINARY] [API_BENCH_BINARY]
#     defaults: build/release/corvanel and build/release/bench/corvanel_api_bench
#   env: RUNS (3), IMPORT_RUNS (RUNS), POSTINGS (1015139), API_ROUNDS (30), API_LINES (100000),
#        BENCH_DIR (a parent for the temporary folder), KEEP=1 (keep the folder)
# Heavy commands run one at a time (the import alone peaks near 8 GB). Prints markdown tables to paste.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(realpath "${1:-$repo/build/release/corvanel}")"
api="${2:-$(dirname "$bin")/bench/corvanel_api_bench}"
runs="${RUNS:-3}"
import_runs="${IMPORT_RUNS:-$runs}"
postings="${POSTINGS:-1015139}"
api_rounds="${API_ROUNDS:-30}"
api_lines="${API_LINES:-100000}"
[ -x "$bin" ] || { echo "no corvanel binary at $bin" >&2; exit 1; }
[ -x "$api" ] || { echo "no corvanel_api_bench at $api" >&2; exit 1; }

missing=()
for tool in ledger hyperfine sqlite3; do command -v "$tool" >/dev/null || missing+=("$tool"); done
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq && $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

parent="${BENCH_DIR:-${TMPDIR:-/tmp}}"
mkdir -p "$parent"
W="$(mktemp -d "$parent/corvanel-foundation.XXXXXX")"
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$W"' EXIT
D="$W/data"   # the stored company every measure after the import reads
C="$bin --data $D"

# The build the binary comes from (its folder is inside a worktree), and whether that tree had local changes.
src="$(git -C "$(dirname "$bin")" rev-parse --show-toplevel 2>/dev/null || echo "$repo")"
commit="$(git -C "$src" rev-parse --short HEAD)"
git -C "$src" diff --quiet HEAD -- 2>/dev/null || commit="$commit+changes"
load_start="$(cut -d' ' -f1-3 /proc/loadavg)"
say() { echo "[$(date -u +%T)] $*" >&2; }

say "books: $postings lines"
python3 "$repo/bench/gen_books.py" "$postings" "$W/books" >"$W/books.txt"

# hyperfine NAME WARMUP COMMAND [hyperfine options]: times in $W/NAME.json, per run in $W/NAME.peak its peak (KB)
# and the 512-byte blocks it wrote (counted as it dirties the page cache).
timed() {
  local name="$1" warm="$2" cmd="$3"; shift 3
  say "$name: $cmd"
  hyperfine --style none --warmup "$warm" --runs "$runs" "$@" --export-json "$W/$name.json" \
    -n "$name" "/usr/bin/time -f '%M %O' -a -o $W/$name.peak $cmd" >/dev/null
  printf '%s\n' "$cmd" >"$W/$name.cmd"
}

# The import into a fresh company (its year that of the books), IMPORT_RUNS times; the last one is kept as $D.
create="$bin --data $W/fresh company create --name Banc --regime sas_commercial_is --start 2024-01-01 --end 2024-12-31"
runs="$import_runs" timed import 0 "$bin --data $W/fresh import fec $W/books.fec --yes" \
  --prepare "rm -rf $W/fresh && $create >/dev/null"
mv "$W/fresh" "$D"

# corvanel.db after the import, then after each small change (each one run, its time and peak noted).
db() {  # db LABEL [COMMAND]
  local t="" m="" o=""
  if [ $# -gt 1 ]; then
    say "$1: $2"
    # %O: blocks of 512 bytes the process wrote (counted as it dirties the page cache)
    /usr/bin/time -f '%e %M %O' -o "$W/change.time" sh -c "$2 >/dev/null"
    read -r t m o <"$W/change.time"
    printf '%s\n' "$2" >>"$W/changes.cmd"
  fi
  local bytes wal=0
  bytes=$(stat -c %s "$D/corvanel.db")
  [ -f "$D/corvanel.db-wal" ] && wal=$(stat -c %s "$D/corvanel.db-wal")
  local q
  q=$(sqlite3 -readonly "$D/corvanel.db" "PRAGMA page_size; PRAGMA page_count; PRAGMA freelist_count;" | tr '\n' ' ')
  echo "$1|$bytes|$wal|$q|$t|$m|$o" >>"$W/db.txt"
}
: >"$W/changes.cmd"
db "after the import"
db "+ one rule added" "$C rules add --contains 'banc essai' --account 627000"
# Every imported bank line is checked: the line's check is withdrawn, then set again.
key=$($C --json entries list --state comptabilisee | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["key"])')
bank="${key%%::*}"
db "+ one line's check withdrawn" "$C entries unvalidate $key"
db "+ the same line checked" "$C entries validate $key"
db "+ a company field changed (bank account renamed)" "$C bank rename --account $bank --name 'Banque essai'"

# Each run adds one more rule (its own words, so no run repeats another).
timed rules 0 "$C rules add --contains banc-\$(date +%s%N) --account 627000"
timed balance 1 "$C --json balance"
timed export 0 "$C export fec -o $W/export.fec"
timed fecbalance 1 "$bin --data $W/scratch fec balance $W/books.fec"
timed ledger 1 "ledger -f $W/books.ledger balance"

say "API bench: $api_rounds rounds, $api_lines lines"
/usr/bin/time -f %M -o "$W/api.peak" "$api" "$api_rounds" "$api_lines" >"$W/api.txt"
load_end="$(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$W" "$bin" "$api" "$commit" "$load_start" "$load_end" "$runs" "$import_runs" "$api_rounds" "$api_lines" <<'PY'
import json, os, platform, statistics, subprocess, sys
W, binary, api, commit, load_start, load_end, runs, import_runs, api_rounds, api_lines = sys.argv[1:]

def res(name):
    r = json.load(open(f"{W}/{name}.json"))["results"][0]
    rows = [l.split() for l in open(f"{W}/{name}.peak") if l.strip()][-len(r["times"]):]  # not the warm-up
    peaks = [int(p) for p, _ in rows]
    written = statistics.median(int(o) for _, o in rows) * 512 / 1e6
    cmd = open(f"{W}/{name}.cmd").read().strip().replace(W, "$W")
    return r["median"], min(r["times"]), max(r["times"]), statistics.median(peaks) / 1024, len(r["times"]), cmd, written

def mb(x):
    return f"{x:,.0f}".replace(",", " ")

cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), platform.machine())
mem = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") // 2**30
version = subprocess.run([binary, "--version"], capture_output=True, text=True).stdout.strip()
ledger_v = subprocess.run(["ledger", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
print(f"corvanel {commit} ({version}, {binary}); {ledger_v}; "
      f"{subprocess.run(['date', '-u', '+%F %R UTC'], capture_output=True, text=True).stdout.strip()}")
print(f"{cpu}, {os.cpu_count()} cores, {mem} GB; load average {load_start} at the start, {load_end} at the end")
print(f"Books: {open(f'{W}/books.txt').read().strip()} (bench/gen_books.py); $W is the temporary folder, $D = $W/data")
print()
rows = [("corvanel rules add (one rule, start-up included)", "rules"),
        ("corvanel --json balance (start-up to the printed balance)", "balance"),
        ("corvanel import fec (fresh company)", "import"),
        ("corvanel export fec", "export"),
        ("corvanel fec balance (the FEC read directly)", "fecbalance"),
        ("ledger balance (same books as a journal)", "ledger")]
r = {k: res(k) for _, k in rows}
ref_t, ref_m = r["ledger"][0], r["ledger"][3]
print("| measure | median (s) | min–max (s) | peak (MB) | / ledger time | / ledger memory | written (MB) | runs |")
print("|---|---|---|---|---|---|---|---|")
for label, k in rows:
    med, lo, hi, peak, n, _, written = r[k]
    print(f"| {label} | {med:.2f} | {lo:.2f}–{hi:.2f} | {mb(peak)} | {med / ref_t:.2f} | {peak / ref_m:.2f} | "
          f"{written:.1f} | {n} |")
print()
print("| corvanel.db | size (MB) | -wal (MB) | pages × size | free pages | change (s) | change peak (MB) | written (MB) |")
print("|---|---|---|---|---|---|---|---|")
for line in open(f"{W}/db.txt"):
    label, size, wal, q, t, m, o = line.rstrip("\n").split("|")
    psize, pages, free = q.split()
    change = f"{t} | {int(m) / 1024:.0f} | {int(o) * 512 / 1e6:.1f}" if m else "— | — | —"
    print(f"| {label} | {int(size) / 1e6:.1f} | {int(wal) / 1e6:.1f} | {pages} × {psize} | {free} | {change} |")
print()
api_rows = [l for l in open(f"{W}/api.txt") if l.startswith("| ") and not l.startswith("| request")]
head = [l.strip() for l in open(f"{W}/api.txt") if not l.startswith("|")]
print(f"| API, {head[-1] if head else ''} | median (ms) | p95 (ms) |")
print("|---|---|---|")
for l in api_rows:
    print(l.rstrip())
print(f"(API bench peak {mb(int(open(f'{W}/api.peak').read().split()[-1]) / 1024)} MB)")
print()
print("Commands (each row above; `RUNS=N bench/foundation.sh BINARY` re-runs them all):")
for label, k in rows:
    print(f"- {label}: `{r[k][5]}`")
print(f"- import: before each run `rm -rf $W/fresh && corvanel --data $W/fresh company create --name Banc "
      f"--regime sas_commercial_is --start 2024-01-01 --end 2024-12-31`")
for c in open(f"{W}/changes.cmd"):
    print(f"- change: `{c.strip().replace(W, '$W')}`")
print(f"- API: `{api} {api_rounds} {api_lines}`")
PY
