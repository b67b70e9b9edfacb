#!/usr/bin/env bash
# Builds the formatted-I/O fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in its own build folder and runs it for a
# bounded time, starting from the saved inputs of tests/fuzz. A finding
# fails the run; its input is kept under the build folder's artifacts/ and
# belongs in tests/fuzz/regressions once fixed.
#
#   MEZT48_FUZZ_SECONDS  how long to fuzz (default 60)
#   MEZT48_FUZZ_BUILD    build folder (default build/fuzz)
#   MEZT48_JOBS          parallel compile jobs (default: all processors)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

build="${MEZT48_FUZZ_BUILD:-build/fuzz}"
seconds="${MEZT48_FUZZ_SECONDS:-60}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DMEZT48_TESTS=OFF -DMEZT48_FUZZ=ON
fi
cmake --build "$build" -j "${MEZT48_JOBS:-$(nproc)}" --target fuzz_formatted_io

corpus="$build/corpus"
artifacts="$build/artifacts"
mkdir -p "$corpus" "$artifacts"
cp -f tests/fuzz/corpus/* tests/fuzz/regressions/* "$corpus"/ 2>/dev/null || true
"$build/tests/fuzz/fuzz_formatted_io" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus"
