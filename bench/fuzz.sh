#!/usr/bin/env bash
# Runs each fuzzer of a build on every core (libFuzzer's fork mode) until it
# has run 10 million inputs, or for a given time, from its seeds. The inputs
# it adds, its log and whatever it finds (crash-*, timeout-*, oom-*, leak-*)
# go to a folder of the run's own, never to the checkout's corpus.
#   bench/fuzz.sh [--runs N] [--time SECONDS] [--jobs N] [--out DIR] [--only NAME] [BUILD=build]
# Prints a line per fuzzer (inputs, inputs a second a worker, finds) and
# exits 1 if any fuzzer found something. Ctrl-C stops the fuzzers, their
# workers with them, and keeps what was found so far.
set -u
runs=10000000 seconds=0 jobs=$(nproc) out="" only=""
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --time) seconds=$2; runs=-1; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    -h | --help) sed -n '2,9p' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
build=$(readlink -f "${1:-build}")
list=$build/tests/fuzz/fuzzers.txt
if [ ! -f "$list" ]; then
  echo "fuzz.sh: no $list: build the tests with clang++ installed first" >&2
  exit 2
fi
[ -n "$out" ] || out=$(mktemp -d "${TMPDIR:-/tmp}/vx-fuzz-XXXXXX")
mkdir -p "$out" || exit 2
out=$(readlink -f "$out")
case $out/ in
  "$(readlink -f "$(dirname "$0")/..")"/tests/*) echo "fuzz.sh: $out is in the checkout's tests" >&2; exit 2 ;;
esac

# The workers' scratch folders (libFuzzer's fork mode makes them under TMPDIR) stay inside the run's folder.
scratch=$out/.scratch
pid="" stamp=""
stop() {
  trap - INT TERM
  if [ -n "$pid" ]; then
    # A worker the fuzzer was starting as the signal came misses it: again until none is left.
    kill -TERM -- "-$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
    while kill -TERM -- "-$pid" 2> /dev/null; do sleep 0.2; done
  fi
  rm -rf "$scratch"
  [ -z "$stamp" ] || rm -f "$stamp"
  echo "fuzz.sh: interrupted; what was found so far is in $out" >&2
  exit 130
}
trap stop INT TERM

finds=0
while read -r name binary dict seeds; do
  [ -z "$only" ] || [ "$only" = "$name" ] || continue
  dir=$out/$name
  mkdir -p "$dir/corpus" "$dir/finds" "$scratch"
  stamp=$dir/.started
  touch "$stamp"
  options=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -timeout=10 -rss_limit_mb=2048
           -artifact_prefix="$dir/finds/")
  [ "$runs" -gt 0 ] && options+=(-runs="$runs")
  [ "$seconds" -gt 0 ] && options+=(-max_total_time="$seconds")
  [ "$dict" = - ] || options+=(-dict="$dict")
  start=$(date +%s.%N)
  # A session of its own: the fuzzer and its workers are stopped together, by stop() alone.
  # shellcheck disable=SC2086 # the seed folders are split on purpose
  TMPDIR=$scratch setsid "$binary" "${options[@]}" "$dir/corpus" $seeds > "$dir/log" 2>&1 &
  pid=$!
  wait "$pid"
  while kill -TERM -- "-$pid" 2> /dev/null; do sleep 0.2; done
  pid=""
  elapsed=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
  rm -rf "$scratch"
  # The fork mode's last status line: "#INPUTS: cov: ... exec/s: RATE ...".
  inputs=$(grep -aoE '^#[0-9]+' "$dir/log" | tail -1 | tr -d '#')
  inputs=${inputs:-0}
  # A time-out or out-of-memory among workers filling every core may be the
  # load's: each is run again alone with a longer limit, and counts only if it
  # fails there too; one that passes is kept beside the finds, named as such.
  mkdir -p "$scratch"
  while IFS= read -r -d '' unit; do
    if TMPDIR=$scratch timeout 300 "$binary" -timeout=60 -rss_limit_mb=2048 "$unit" > "$unit.alone.log" 2>&1; then
      mkdir -p "$dir/passed-alone"
      mv "$unit" "$dir/passed-alone/"
      mv "$unit.alone.log" "$dir/passed-alone/"
      echo "fuzz.sh: $name: $(basename "$unit") passes when run alone; not counted (see $dir/passed-alone)" >&2
    else
      rm -f "$unit.alone.log"
    fi
  done < <(find "$dir/finds" -type f \( -name 'timeout-*' -o -name 'oom-*' \) -newer "$stamp" -print0)
  rm -rf "$scratch"
  found=$(find "$dir/finds" -type f -newer "$stamp" | wc -l)
  rm -f "$stamp"
  finds=$((finds + found))
  printf '%-10s %10d inputs in %5.0f s on %d workers: %6.0f inputs/s a worker; %d found\n' \
    "$name" "$inputs" "$elapsed" "$jobs" "$(awk -v n="$inputs" -v t="$elapsed" -v j="$jobs" 'BEGIN { print n / t / j }')" "$found"
done < "$list"
echo "finds and logs: $out"
[ "$finds" -eq 0 ]
