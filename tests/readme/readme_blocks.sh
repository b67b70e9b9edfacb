#!/usr/bin/env bash
# Builds and runs every C, C++ and Python block of the README and of the
# pages of docs/ exactly as it stands, and the whole-test programs the
# README shows parts of (examples/hipot.cpp, examples/hipot.py), as a user
# builds and runs them: installs the build into a temporary
# prefix, another than the
# README's /opt/mezt48, which pkg-config finds through PKG_CONFIG_PATH (as
# the README tells a user of another prefix), compiles the C blocks as C99
# and the C++ blocks as C++20 with `pkg-config --cflags --libs mezt48`, and
# runs each program against the instrument emulator (its resource name as
# the one argument; a block that simulates ignores it). A dry run (a block
# that switches simulation on) must exit 0 and send the emulator no
# "INIT:TEST". A block that starts a test (InitTest) must print
# "Judgement: PASS" and exit 0; its level's
# sign slipped (-1500 V, which the emulator refuses as a tester does), fail
# at that call with message 3 rather than run the test, and print the
# emulator's error for it ("Instrument error -222: Data out of range"),
# which only its error queue holds; and, its test stopped before its end by
# another client ("ABOR:TEST", "*RST"; the test made to take 60 s, so that
# the stop surely comes while it runs), say that the test gave no judgement
# and exit 3; interrupted while that test runs (SIGINT, SIGTERM), stop
# it, say that the interrupt stopped it and exit 3, within 3 s of the
# signal and with the emulator testing no more (which with_emulator.sh
# checks), and at a second SIGINT while stopping it end at once; with the
# emulator fallen silent at its status read while that test runs, with
# and without a SIGINT after, fail the status read, try AbortTest, which
# reaches the silent emulator and stops its test (which with_emulator.sh
# checks), fail the read that would confirm the stop, say that the stop
# was not confirmed, never that the test is stopped, and exit 1; with the
# emulator closing the connection at its status read while that test runs
# and testing on, stop the test over a new session within 2.5 s (which
# with_emulator.sh checks), say so and exit 1; interrupted by SIGINT with
# its "ABOR:TEST" lost by a
# proxy (abort_proxy.py), with the connection reset or closed in order
# behind it stop the test over a new session, with the new connection's
# "ABOR:TEST" lost and reset too, and with the connection kept, say that
# the stop was not confirmed, never that the test is stopped (the tester
# answers that it tests on), and exit 1;
# with the emulator's pseudo-terminal closed for good the same way, end
# within 15 s with exit status 1, saying that the test may still be
# running and never that it was stopped; a C++ or Python program meeting
# an exception of another kind than the library's right after InitTest
# (an int thrown, a ZeroDivisionError), stop the test within 2.5 s of its
# start (which with_emulator.sh checks), say so and exit 1; its
# wait for the test's end cut to 1 s, abort the test, say that the abort
# went out and exit 1; run
# against a port nobody listens on and against an
# instrument that answers nothing, print the failed open's text on one
# line and exit 1. A C++ block compiled as C++17, by
# this compiler and by clang++ where there is one, stops at one error that
# names C++20, as docs/cpp-interface.md says. A Python block that defines check() must also raise the text of a
# call on a closed session (check_closed_session.py).
# Usage: readme_blocks.sh BUILD_DIR SOURCE_DIR CXX CC "FLAGS" EMULATOR WITH_EMULATOR PYTHON [ENV...]
# FLAGS are the sanitizer flags of the build, which clients of its libraries
# need too; ENV (NAME=VALUE) is what the interpreter needs to load them.
set -euo pipefail
build="$1"
source_dir="$2"
cxx="$3"
cc="$4"
flags="$5"
emulator="$6"
with_emulator="$7"
python="$8"
shift 8
python_env=("$@")

work="$(mktemp -d "${TMPDIR:-/tmp}/mezt48-readme.XXXXXX")"
trap 'rm -rf "$work"' EXIT
prefix="$work/elsewhere"
cmake --install "$build" --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
export MEZT48_REGISTRY_DIR="$work/registry"

# The blocks, one file each: block<N>.<c|cpp|py>, numbered through the
# README and then the pages of docs/, each page's name in block<N>.page.
# (A block whose fence names a file, "```cpp from examples/hipot.cpp", is
# a part of that file, which readme.links compares with it: no program.)
mapfile -t pages < <(cd "$source_dir" && echo README.md && find docs -name '*.md' | sort)
(cd "$source_dir" && awk -v dir="$work" '
  FNR == 1 { file = "" }
  /^```(c|cpp|python)$/ { lang = substr($0, 4); n++; ext = lang == "python" ? "py" : lang
                          file = sprintf("%s/block%02d.%s", dir, n, ext)
                          print FILENAME > (dir sprintf("/block%02d.page", n)); next }
  /^```/ && file != "" { close(file); file = ""; next }
  file != "" { print > file }
' "${pages[@]}")
# The whole-test programs of examples/ that the README shows parts of.
programs=(examples/hipot.cpp examples/hipot.py)
for i in "${!programs[@]}"; do
  cp "$source_dir/${programs[$i]}" "$work/program$i.${programs[$i]##*.}"
  echo "${programs[$i]}" > "$work/program$i.page"
done

# Builds a block (a C or C++ one; a Python block needs no build) and puts
# the command that runs it into $command.
prepare() {
  case "$1" in
    *.c)
      # shellcheck disable=SC2086,SC2046
      "$cc" -std=c99 -pedantic -Wall -Wextra -Werror $flags "$1" -o "${1%.*}" \
        $(pkg-config --cflags --libs mezt48)
      command=("${1%.*}") ;;
    *.cpp)
      # shellcheck disable=SC2086,SC2046
      "$cxx" -std=c++20 -Wall -Wextra -Werror $flags "$1" -o "${1%.*}" \
        $(pkg-config --cflags --libs mezt48)
      command=("${1%.*}") ;;
    *.py)
      command=(env "${python_env[@]}" "$python" "$1") ;;
  esac
}

# The line that says the tester confirmed the stop, over the program's
# session or over a new one, and the one that says it did not.
abort_sent='^AbortTest went out\( over a new session\)\? and the tester reports no test running: the test is stopped$'
not_confirmed='^AbortTest went out, but the tester did not confirm the stop: the test may still be running, the voltage on\. Stop it at the tester before you touch the device\.$'

# Runs the program of $command against the emulator with with_emulator.sh's
# options "${@:2}": it must exit with 1 and say that its stop went out
# (with_emulator.sh checks that the stop reached the emulator). $1 names the
# case.
expect_stopped() {
  output="$(bash "$with_emulator" "$emulator" "${@:2}" --status -- "${command[@]}" 2>&1)" || true
  if ! grep -q '^exit status 1$' <<< "$output" || ! grep -q "$abort_sent" <<< "$output"; then
    echo "$output"
    echo "$name $1: no stop that went out, or not exit status 1"
    exit 1
  fi
  echo "$name $1: $(grep '^\[COMMAND ended' <<< "$output" || grep "$abort_sent" <<< "$output"), exit status 1"
}

# Runs the program of $command as expect_stopped does, with the options
# "${@:3}": it must exit with 1, say that its stop went out and was
# confirmed, and right after that line print the failure of a later call,
# which matches $2. $1 names the case.
expect_stopped_before() {
  output="$(bash "$with_emulator" "$emulator" "${@:3}" --status -- "${command[@]}" 2>&1)" || true
  if ! grep -q '^exit status 1$' <<< "$output" || ! grep -A 1 "$abort_sent" <<< "$output" | tail -n 1 | grep -q -e "$2"; then
    echo "$output"
    echo "$name $1: no stop said confirmed right before a failure that matches '$2', or not exit status 1"
    exit 1
  fi
  echo "$name $1: $(grep -A 1 "$abort_sent" <<< "$output" | tail -n 1 | cut -c 1-60)..., exit status 1"
}

# Runs the program of $command as expect_stopped does, with the options
# "${@:3}": it must exit with 1, print a line that matches $2 and then say
# that the stop was not confirmed, and never that the test is stopped
# (with_emulator.sh checks what became of the stop). $1 names the case.
expect_unconfirmed() {
  output="$(bash "$with_emulator" "$emulator" "${@:3}" --status -- "${command[@]}" 2>&1)" || true
  if ! grep -q '^exit status 1$' <<< "$output" || ! grep -A 1 -e "$2" <<< "$output" | grep -q "$not_confirmed" ||
    grep -q 'the test is stopped' <<< "$output"; then
    echo "$output"
    echo "$name $1: no stop said not confirmed after '$2', a claim of a stop, or not exit status 1"
    exit 1
  fi
  echo "$name $1: $(grep '^\[COMMAND ended' <<< "$output"), not confirmed, exit status 1"
}

count=0
whole_tests=0
for block in "$work"/block*.c "$work"/block*.cpp "$work"/block*.py "$work"/program*.cpp "$work"/program*.py; do
  [ -e "$block" ] || continue
  count=$((count + 1))
  page="$(cat "${block%.*}.page")"
  # A block that switches simulation on is a dry run, which starts no
  # test: it must send the emulator no "INIT:TEST" (--no-test). Any other
  # block with InitTest runs a whole test.
  dry_run=()
  ! grep -q 'MEZT48_ATTR_SIMULATE, VI_TRUE' "$block" || dry_run=(--no-test)
  starts_test=false
  if grep -q InitTest "$block" && [ ${#dry_run[@]} = 0 ]; then starts_test=true; fi
  ! $starts_test || whole_tests=$((whole_tests + 1))
  name="$(basename "$block") ($page)"
  echo "== $name: $(head -n 1 "$block")"
  prepare "$block"
  output="$(bash "$with_emulator" "$emulator" "${dry_run[@]}" -- "${command[@]}" 2>&1)" || {
    echo "$output"
    echo "$name failed"
    exit 1
  }
  echo "$output"
  if $starts_test && ! grep -q '^Judgement: PASS$' <<< "$output"; then
    echo "$name ran no passing test"
    exit 1
  fi
  if $starts_test; then
    # The level's sign slipped: the call that sets it must fail with
    # message 3 (the session asks the instrument's status), the program
    # print the instrument's error, and no test run.
    slipped="${block%.*}_slipped.${block##*.}"
    sed -E '/VoltageLevel|VOLTAGE_LEVEL/ s/([^0-9.-])1500\.0/\1-1500.0/' "$block" > "$slipped"
    ! cmp -s "$block" "$slipped" || { echo "$name sets no level of 1500.0 whose sign could slip"; exit 1; }
    prepare "$slipped"
    if output="$(bash "$with_emulator" "$emulator" -- "${command[@]}" 2>&1)"; then
      echo "$output"
      echo "$name ran on with a level of -1500 V, which the emulator refused"
      exit 1
    fi
    grep -q 'Instrument error detected\.' <<< "$output" && ! grep -q '^Judgement:' <<< "$output" || {
      echo "$output"
      echo "$name with a level of -1500 V did not fail with message 3 before the test"
      exit 1
    }
    grep -q '^Instrument error -222: Data out of range$' <<< "$output" || {
      echo "$output"
      echo "$name with a level of -1500 V did not print the instrument's error, -222"
      exit 1
    }
    echo "$name with a level of -1500 V: $(grep 'Instrument error' <<< "$output" | head -n 2 | tr '\n' ' ')"
  fi
  if $starts_test; then
    # The test stopped by another client: no judgement, exit status 3.
    long="${block%.*}_long.${block##*.}"
    sed -E '/VoltageTime|VOLTAGE_TIME/ s/([^0-9.])3\.0([^0-9])/\160.0\2/' "$block" > "$long"
    ! cmp -s "$block" "$long" || { echo "$name sets no test time of 3.0 s that could be made longer"; exit 1; }
    prepare "$long"
    for stop in ABOR:TEST '*RST'; do
      status=0
      output="$(bash "$with_emulator" "$emulator" --stop "$stop" -- "${command[@]}" 2>&1)" || status=$?
      if [ "$status" != 3 ] || ! grep -q '^Judgement: none (the test was stopped before its end)$' <<< "$output"; then
        echo "$output"
        echo "$name with its test stopped by $stop: exit status $status, not 3 with no judgement"
        exit 1
      fi
      echo "$name with its test stopped by $stop: $(grep '^Judgement:' <<< "$output"), exit status 3"
    done
    # Interrupted while its test runs: the program stops the test itself.
    for signal in INT TERM; do
      status=0
      output="$(bash "$with_emulator" "$emulator" --signal "$signal" -- "${command[@]}" 2>&1)" || status=$?
      if [ "$status" != 3 ] || ! grep -q '^Judgement: none (the test was stopped before its end)$' <<< "$output" ||
        ! grep -q "^The test was stopped by the interrupt (SIG$signal)$" <<< "$output"; then
        echo "$output"
        echo "$name interrupted by SIG$signal: exit status $status, not 3 with its test stopped by the interrupt"
        exit 1
      fi
      echo "$name interrupted by SIG$signal: $(grep '^\[COMMAND ended' <<< "$output"), exit status 3"
    done
    # A second Ctrl-C while it stops the test ends it at once (128 + SIGINT).
    status=0
    output="$(bash "$with_emulator" "$emulator" --signal INT --twice -- "${command[@]}" 2>&1)" || status=$?
    if [ "$status" != 130 ]; then
      echo "$output"
      echo "$name interrupted twice: exit status $status, not 130 (killed by the second SIGINT)"
      exit 1
    fi
    echo "$name interrupted twice: $(grep '^\[COMMAND ended' <<< "$output"), exit status 130"
    # The tester silent at the status read while the test runs, with and
    # without Ctrl-C after: the read times out, the program tries
    # AbortTest, which goes out to the silent tester, the read that would
    # confirm it times out, and the program says that the stop was not
    # confirmed, exit 1.
    for signal in "" INT; do
      expect_unconfirmed "with the tester silent${signal:+ and SIG$signal}" ' failed' \
        --silence ${signal:+--signal "$signal"}
    done
    # Ctrl-C, and the program's "ABOR:TEST" lost on its way: with the
    # connection reset or closed in order behind it, the program stops the
    # test over a new session; where the new session's is lost and reset
    # too, and with the connection kept, the tester tests on, and the
    # program says that the stop was not confirmed.
    expect_stopped "with its abort lost and the connection reset" --proxy reset --signal INT
    expect_stopped "with its abort lost and the connection closed" --proxy close --signal INT
    expect_unconfirmed "with its abort lost again over a new session" 'is lost.*open the resource again' \
      --proxy reset-each --signal INT
    expect_unconfirmed "with its abort lost" '^After AbortTest the tester still reports a test running (condition 0x0001)\.$' \
      --proxy lose --signal INT
    # Ctrl-C, the stop confirmed, and the connection reset at the read of
    # the judgement behind it: the program has said that the test is
    # stopped before that read's failure, which it prints, and exits 1.
    expect_stopped_before "with the connection reset after the stop was confirmed" \
      ' failed .*is lost (Connection reset by peer); open the resource again\.$' --proxy reset-result --signal INT
    # The tester closes the connection at the status read while the test
    # runs and tests on: the program stops the test over a new session
    # and says so. Over the pseudo-terminal, gone for good, nothing
    # reaches the tester: the program says that the test may still be
    # running, and never that it was stopped.
    expect_stopped "with the connection closed" --close
    output="$(bash "$with_emulator" "$emulator" --close --pty --status -- "${command[@]}" 2>&1)" || true
    if ! grep -q '^exit status 1$' <<< "$output" || ! grep -q 'the test may still be running' <<< "$output" ||
      grep -q 'the test is stopped' <<< "$output"; then
      echo "$output"
      echo "$name with the pseudo-terminal closed for good: no word that the test may still be running, a claim of a stop, or not exit status 1"
      exit 1
    fi
    echo "$name with the pseudo-terminal closed for good: $(grep '^\[COMMAND ended' <<< "$output"), exit status 1"
    # An exception of another kind than the library's right after
    # InitTest: the program stops the test first, and says so.
    thrown="${block%.*}_thrown.${block##*.}"
    case "$block" in
      *.cpp) sed -E 's/^( *)CHECK\(trigger->InitTest\(\)\);$/&\n\1throw 42;/' "$long" > "$thrown" ;;
      *.py) sed -E 's/^( *)lib\.mezt48_InitTest\(vi\)$/&\n\1raise ZeroDivisionError("a fault in the program")/' "$long" > "$thrown" ;;
      *) thrown="" ;;
    esac
    if [ -n "$thrown" ]; then
      ! cmp -s "$long" "$thrown" || { echo "$name has no InitTest line to throw behind"; exit 1; }
      prepare "$thrown"
      expect_stopped "with an exception of another kind" --stop-within 2.5
    fi
    # The wait for the test's end cut to 1 s (the deadline of 33 s): the
    # program aborts the test, says that the abort went out, and exits 1.
    impatient="${block%.*}_impatient.${block##*.}"
    sed -E 's/(seconds\(|monotonic\(\) \+ )33\b/\11/' "$long" > "$impatient"
    ! cmp -s "$long" "$impatient" || { echo "$name has no deadline of 33 s that could be cut"; exit 1; }
    prepare "$impatient"
    expect_stopped "with its test not ended in time"
  fi
  if $starts_test; then
    # The open fails: against a port nobody listens on, and against an
    # instrument that answers nothing, whose status query after "*CLS"
    # times out (message 3, with no session open to ask the tester's
    # errors of). The program prints the failure's text on one line (no
    # error query, no traceback) and exits 1.
    for failure in "--refused:Connection refused" "--fault SILENT:Instrument error detected"; do
      status=0
      # shellcheck disable=SC2086
      output="$(bash "$with_emulator" "$emulator" ${failure%%:*} -- "${command[@]}" 2>&1)" || status=$?
      if [ "$status" != 1 ] || [ "$(wc -l <<< "$output")" != 1 ] || ! grep -q "${failure#*:}" <<< "$output"; then
        echo "$output"
        echo "$name with $failure: exit status $status, not 1 with the failure's text on one line"
        exit 1
      fi
      echo "$name with ${failure%%:*}: $output"
    done
  fi
  if [[ "$block" == *.cpp ]]; then
    # Under C++17 the compiler stops at the header's one error.
    for compiler in "$cxx" $(command -v clang++ || true); do
      # shellcheck disable=SC2046
      if out="$("$compiler" -std=c++17 -fsyntax-only "$block" $(pkg-config --cflags mezt48) 2>&1)"; then
        echo "$name compiled under C++17 with $compiler"
        exit 1
      fi
      if [ "$(grep -c 'error:' <<< "$out")" != 1 ] || ! grep -q 'need C++20 or later' <<< "$out"; then
        echo "$out"
        echo "$name under C++17 with $compiler did not stop at one error that names C++20"
        exit 1
      fi
      echo "$name under C++17 with $(basename "$compiler"): $(grep 'error:' <<< "$out" | sed 's/.*error: //')"
    done
  fi
  if [[ "$block" == *.py ]] && grep -q '^def check(' "$block"; then
    env "${python_env[@]}" "$python" "$(dirname "$0")/check_closed_session.py" "$block" || {
      echo "$name: check() after a call on a closed session failed"
      exit 1
    }
  fi
done
[ "$whole_tests" -ge 2 ] || { echo "$whole_tests whole-test programs ran, fewer than expected"; exit 1; }
[ "$count" -ge 4 ] || { echo "the README, docs/ and examples/ have $count C, C++ and Python programs, fewer than expected"; exit 1; }
