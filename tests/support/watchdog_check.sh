#!/usr/bin/env bash
# Runs the test watchdog's never-finishing test in each test program given,
# all at once (MEZT48_TEST_WATCHDOG_S sets the bound, one second in the
# ctest entry), and fails naming every program whose watchdog did not stop
# it with the test's name.
set -u
expected="TestWatchdog.DISABLED_NeverFinishes has not finished after"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
i=0
for program in "$@"; do
  # In a shell of its own, which outlives the program the watchdog stops
  # and says so in the program's output, not in this one. The program's
  # temporary files (a test registry) go to a folder of this run, as the
  # abort leaves them.
  mkdir "$out/tmp$i"
  (TMPDIR="$out/tmp$i" "$program" --gtest_also_run_disabled_tests \
    --gtest_filter=TestWatchdog.DISABLED_NeverFinishes; true) >"$out/$i" 2>&1 &
  i=$((i + 1))
done
wait
failed=0
i=0
for program in "$@"; do
  if ! grep -q "$expected" "$out/$i"; then
    echo "no watchdog stopped the never-finishing test in $program:"
    tail -n 5 "$out/$i"
    failed=1
  fi
  i=$((i + 1))
done
[ "$failed" = 0 ] && echo "the watchdog stopped the never-finishing test in all $# programs"
exit "$failed"
