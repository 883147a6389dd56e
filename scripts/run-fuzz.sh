#!/usr/bin/env bash
# Builds the fuzz targets with clang in build/fuzz and runs each target that has a
# corpus folder fuzz/corpus/<target>: first over that corpus, then from a fixed
# seed for a fixed number of executions, so that every run does the same. Stops
# non-zero on a crash, a hang (an input running over 10 s) or a sanitizer report.
#
#   bash scripts/run-fuzz.sh                   the test command's step
#   bash scripts/run-fuzz.sh --long SECONDS    a long run by hand; the corpus becomes the
#                                              minimised merge of itself and what it found
set -uo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"

long=""
if [ "${1:-}" = "--long" ]; then
  long="${2:?--long needs a number of seconds}"
fi
runs=2000000  # fixed executions a target; fuzz/<target>.runs may give its own number

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

dir=build/fuzz
mkdir -p "$dir"
echo "== fuzz build"
cmake -S . -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DDORU_BUILD_FUZZ=ON -DDORU_BUILD_TESTS=OFF -DDORU_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$dir/configure.log" 2>&1 \
  || { cat "$dir/configure.log"; exit 1; }
cmake --build "$dir" --target doru_fuzzers || exit 1

fuzz() {  # log args...: runs the target, shows its final figures, all of the log on failure
  local log=$1; shift
  if "$@" >"$log" 2>&1; then
    grep -E "^(Done|stat::number_of_executed_units|stat::new_units_added|MERGE-OUTER: [0-9]+ new)" "$log"
  else
    tail -n 60 "$log"
    echo "fuzz: failed, see $log"
    return 1
  fi
}

for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  exe="$dir/fuzz/$name"
  opts=(-timeout=10 -rss_limit_mb=2048 -max_len=4096 -artifact_prefix="$dir/$name-")
  [ -f "fuzz/$name.dict" ] && opts+=(-dict="fuzz/$name.dict")
  n=$runs
  [ -f "fuzz/$name.runs" ] && n=$(<"fuzz/$name.runs")
  work="$dir/work-$name"
  rm -rf "$work" && mkdir -p "$work"
  echo "== fuzz $name: corpus"
  fuzz "$dir/$name-corpus.log" "$exe" "${opts[@]}" -runs=0 "$corpus" || exit 1
  if [ -n "$long" ]; then
    echo "== fuzz $name: $long s"
    fuzz "$dir/$name-long.log" "$exe" "${opts[@]}" -max_total_time="$long" -print_final_stats=1 \
      "$work" "$corpus" || exit 1
    # The corpus kept is the smallest set of short inputs that reaches every edge reached.
    merged="$dir/merged-$name"
    rm -rf "$merged" && mkdir -p "$merged"
    fuzz "$dir/$name-merge.log" "$exe" -merge=1 -use_counters=0 -max_len=256 "$merged" "$corpus" "$work" \
      || exit 1
    rm -f "$corpus"/* && cp "$merged"/* "$corpus"/
  else
    # Edges without hit counts, no comparison tracing and no timed corpus reloads:
    # with them the inputs tried differ from run to run.
    echo "== fuzz $name: $n executions from seed 1"
    fuzz "$dir/$name-run.log" "$exe" "${opts[@]}" -seed=1 -runs="$n" -use_counters=0 -use_cmp=0 -reload=0 \
      -print_final_stats=1 "$work" "$corpus" || exit 1
  fi
done
