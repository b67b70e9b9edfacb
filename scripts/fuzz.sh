#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz/fuzz_targets.def with clang
# (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in a build folder
# of their own and runs each for a bounded time, starting from its saved
# inputs (tests/fuzz/corpus/<name> and tests/fuzz/regressions/<name>), as
# many targets at a time as there are processors. Each target is given
# inputs up to the longest it takes (its row's maxLen) from the start, so
# that the parsers' depth bounds are reached within the bounded time. A finding fails the run;
# its input is kept under the build folder's artifacts/<name>/ and belongs in
# tests/fuzz/regressions/<name> once fixed.
#
#   MEZT48_FUZZ_SECONDS  how long each target fuzzes (default 20)
#   MEZT48_FUZZ_TARGETS  the targets to run, blank-separated (default: all)
#   MEZT48_FUZZ_BUILD    build folder (default build/fuzz)
#   MEZT48_JOBS          parallel compile jobs and targets fuzzing at a time
#                        (default: all processors)
#
# A longer run of one target: MEZT48_FUZZ_SECONDS=3600 MEZT48_FUZZ_TARGETS=config_store scripts/fuzz.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

build="${MEZT48_FUZZ_BUILD:-build/fuzz}"
seconds="${MEZT48_FUZZ_SECONDS:-20}"
# libFuzzer takes whole seconds; anything else would run each target
# without a bound or not at all.
if ! [[ "$seconds" =~ ^0*[1-9][0-9]{0,8}$ ]]; then
  echo "fuzz.sh: MEZT48_FUZZ_SECONDS is a whole number of seconds above 0, not \"$seconds\"" >&2
  exit 2
fi
source scripts/jobs.sh
source scripts/build_clean.sh
all="$(sed -n 's/^MEZT48_FUZZ_TARGET(\([a-z_]*\),.*/\1/p' tests/fuzz/fuzz_targets.def)"
read -r -a targets <<< "${MEZT48_FUZZ_TARGETS:-$(echo $all)}"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DMEZT48_TESTS=OFF -DMEZT48_FUZZ=ON
fi
build_clean "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

# One target: a corpus folder of its own seeded with the saved inputs, the
# findings under artifacts/<name>/, the output in logs/<name>.log.
run() {
  local name="$1" corpus="$build/corpus/$1" artifacts="$build/artifacts/$1"
  local max_len
  max_len="$(sed -n "s/^MEZT48_FUZZ_TARGET($name, *[A-Za-z]*, *\([0-9]*\)).*/\1/p" tests/fuzz/fuzz_targets.def)"
  mkdir -p "$corpus" "$artifacts" "$build/logs"
  cp -f tests/fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true
  cp -f tests/fuzz/regressions/"$name"/* "$corpus"/ 2>/dev/null || true
  "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$max_len" -len_control=0 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" > "$build/logs/$name.log" 2>&1
}

# The outcome of one target.
report() {
  local name="$1" log="$build/logs/$1.log"
  if [ "$2" = 0 ]; then
    echo "fuzz $name: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$') runs, no finding"
  else
    echo "fuzz $name: FINDING (inputs in $build/artifacts/$name/)"
    tail -n 40 "$log"
  fi
}

source scripts/side_by_side.sh
side_by_side "$jobs" run report "${targets[@]}"
