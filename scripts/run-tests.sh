#!/usr/bin/env bash
# Builds and runs every test: a normal build, one under AddressSanitizer with
# UndefinedBehaviorSanitizer, the fuzz targets (clang, libFuzzer) over their corpus
# and for a fixed run, and the tests that need no GUI under ThreadSanitizer.
set -uo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
bash scripts/install-deps.sh || exit 1

jobs=$(nproc)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$top/scripts/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$top/scripts/tsan.supp"

run() {  # name sanitizer ctest-args...
  local name=$1 san=$2; shift 2
  local dir="build/test-$name"
  # The benchmarks are built (and so kept building) in the normal build only.
  local bench=ON
  [ -n "$san" ] && bench=OFF
  echo "== $name build"
  cmake -S . -B "$dir" -G Ninja -DDORU_SANITIZE="$san" -DDORU_BUILD_BENCH=$bench -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs" || return 1
  echo "== $name tests"
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" "$@")
}

mkdir -p build
run normal "" || exit 1
run asan address || exit 1
bash scripts/run-fuzz.sh || exit 1
run tsan thread -LE "gui|x11" || exit 1
