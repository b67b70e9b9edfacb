#!/usr/bin/env bash
# Builds the test programs with tests that use threads (target
# mezt48_thread_tests, listed in tests/threads/CMakeLists.txt) under
# ThreadSanitizer in a build folder of their own and runs their ctest
# entries. A data race, a lock-order inversion or a failing test fails the
# run with ThreadSanitizer's report.
#
#   MEZT48_TSAN_BUILD  build folder (default build/tsan)
#   MEZT48_JOBS        parallel compile jobs and tests (default: all processors)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

build="${MEZT48_TSAN_BUILD:-build/tsan}"
source scripts/jobs.sh
source scripts/build_clean.sh
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMEZT48_TSAN=ON
fi
build_clean "$build" -j "$jobs" --target mezt48_thread_tests

# The ctest entries of those programs, shards and suites of their own
# included.
mapfile -t programs < "$build/thread_tests.txt"
pattern="^($(IFS='|'; echo "${programs[*]}"))(\.[^ ]*)?$"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  ctest --test-dir "$build" -R "$pattern" --output-on-failure -j "$jobs"
