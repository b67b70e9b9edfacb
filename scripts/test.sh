#!/usr/bin/env bash
# One command for the whole test suite: installs what is missing, configures
# and builds the sanitizer build, and runs every test.
#
#   MEZT48_TEST_BUILD  build folder (default build/test)
#   MEZT48_JOBS        parallel compile jobs and tests, also of scripts/tsan.sh
#                      and scripts/fuzz.sh (default: all processors)
#   MEZT48_SKIP_TSAN=1, MEZT48_SKIP_FUZZ=1  leave those two out
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source scripts/jobs.sh
source scripts/build_clean.sh
scripts/deps.sh

build="${MEZT48_TEST_BUILD:-build/test}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMEZT48_SANITIZE=ON
fi
build_clean "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"

# The tests that use threads under ThreadSanitizer (a build of their own);
# MEZT48_SKIP_TSAN=1 leaves them out of a quick local run.
if [ "${MEZT48_SKIP_TSAN:-0}" != 1 ]; then
  scripts/tsan.sh
fi

# The bounded fuzz runs of the parsers of outside input (clang build of
# their own); MEZT48_SKIP_FUZZ=1 leaves them out of a quick local run.
if [ "${MEZT48_SKIP_FUZZ:-0}" != 1 ]; then
  scripts/fuzz.sh
fi
