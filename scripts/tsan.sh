#!/usr/bin/env bash
# Builds the test programs with tests that use threads (target
# mezt48_thread_tests, listed in tests/threads/CMakeLists.txt) under
# ThreadSanitizer in a build folder of their own and runs each, as many at a
# time as there are processors. A data race, a lock-order inversion or a
# failing test fails the run; the output of each program is kept in
# <build>/logs/<program>.log.
#
#   MEZT48_TSAN_BUILD  build folder (default build/tsan)
#   MEZT48_JOBS        parallel compile jobs and programs (default: all processors)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

build="${MEZT48_TSAN_BUILD:-build/tsan}"
jobs="${MEZT48_JOBS:-$(nproc)}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMEZT48_TSAN=ON
fi
cmake --build "$build" -j "$jobs" --target mezt48_thread_tests

mkdir -p "$build/logs"
export MEZT48_TEST_SOURCE_DIR="$root"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
run() { "$1" > "$build/logs/$(basename "$1").log" 2>&1; }
report() {
  local name log
  name="$(basename "$1")"
  log="$build/logs/$name.log"
  if [ "$2" = 0 ]; then
    echo "tsan $name: $(grep -o '[0-9]* tests\?\.' "$log" | tail -n 1 | cut -d' ' -f1) tests, clean"
  else
    echo "tsan $name: FAILED"
    tail -n 60 "$log"
  fi
}

source scripts/side_by_side.sh
mapfile -t programs < "$build/thread_tests.txt"
side_by_side "$jobs" run report "${programs[@]}"
