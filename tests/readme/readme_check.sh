#!/usr/bin/env bash
# Runs the README's first-use commands the way a new user types them, with
# the programs of the build tree under test: nothing is installed, built or
# configured here, since other tests are loading this tree's libraries.
# What the README and the pages of docs/ say is checked where it stands.
# scripts/example.sh builds the example program and then runs it with its
# arguments; the test runs its usage, and the program it would run, in
# simulation. The README's emulator commands run as written, with this
# tree's programs for those of build/emulator (a section that would build
# a second tree with scripts/example.sh fails), and the example over
# VXI-11 as docs/simulation-and-emulator.md runs it (with
# MEZT48_VXI11_PORTMAPPER_PORT). It also checks that the
# targets the README builds and the program paths the README and docs/ name
# exist in this tree, that the emulator's usage tells every fault mode and
# the portmapper variable, that the commands of the README and docs/ keep
# the emulator running long enough to write a program, that their C
# declarations are mezt48.h's, and what docs/simulation-and-emulator.md
# says of the emulator's pseudo-terminal after a fault and
# docs/connecting.md of a serial device in use and of one the user may not
# open: the example programs (COM and C) against the emulator's
# pseudo-terminal show it.
# Usage: readme_check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src="$1"
build="$2"
cd "$src"
export MEZT48_REGISTRY_DIR="$(mktemp -d "${TMPDIR:-/tmp}/mezt48-readme.XXXXXX")"
emulator_pid=""
holder=""
stop_emulator() {
  if [ -n "$emulator_pid" ]; then
    kill "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
    emulator_pid=""
  fi
}
trap 'stop_emulator; [ -z "$holder" ] || kill "$holder" 2>/dev/null || true; rm -rf "$MEZT48_REGISTRY_DIR"' EXIT
# The README and the pages of docs/, and the pages that tell of the
# emulator's faults and of serial ports.
mapfile -t pages < <(echo README.md; find docs -name '*.md' | sort)
emulator_page=docs/simulation-and-emulator.md
connecting_page=docs/connecting.md

echo "== scripts/*.sh parse"
for script in scripts/*.sh; do bash -n "$script"; done

echo "== scripts/example.sh --help"
scripts/example.sh --help | grep -q '^usage: scripts/example.sh'
# What the script runs once it has built: the example program with the
# script's arguments.
grep -q '^exec "$build/examples/mezt48_example" "$@"$' scripts/example.sh
example="$build/examples/mezt48_example"

echo "== scripts/example.sh (the example in simulation)"
"$example" | tee "$MEZT48_REGISTRY_DIR/simulated.txt"
grep -q 'InstrumentModel: *ZT4800' "$MEZT48_REGISTRY_DIR/simulated.txt"

echo "== the programs under build/emulator and build/test of the README and docs/ are this tree's"
# The README builds a tree of its own (cmake --build build/emulator --target
# ...) and runs programs by their paths in it; this tree has them at the
# same paths below it.
targets="$(sed -n 's|^cmake --build build/emulator --target ||p' README.md)"
[ -n "$targets" ] || { echo "README.md: no line 'cmake --build build/emulator --target ...'"; exit 1; }
for target in $targets; do
  find "$build" -path "$build/CMakeFiles" -prune -o -type f -perm -u+x -name "$target" -print | grep -q . ||
    { echo "README.md builds the target $target, which this tree has not built"; exit 1; }
done
[ -n "$(grep -oE 'build/emulator/[A-Za-z0-9_./-]+' README.md)" ] ||
  { echo "README.md runs no program of build/emulator"; exit 1; }
paths="$(grep -ohE 'build/(emulator|test)/[A-Za-z0-9_./-]+' "${pages[@]}" | sort -u)"
for path in $paths; do
  relative="${path#build/*/}"
  [ -x "$build/$relative" ] ||
    { echo "$(grep -lF "$path" "${pages[@]}" | head -n 1) runs $path; this tree has no program $relative"; exit 1; }
done

echo "== the emulator commands of the README and docs/ keep it running for an hour at least"
grep -qE '^build/emulator/tests/emulator/mezt48_emulator .*&' README.md ||
  { echo "README.md starts no emulator in the background"; exit 1; }
starts="$(grep -hE '^build/emulator/tests/emulator/mezt48_emulator .*&' "${pages[@]}")"
while read -r line; do
  seconds="$(sed -n 's/.*--lifetime-s \([0-9][0-9]*\).*/\1/p' <<< "$line")"
  [ -n "$seconds" ] && [ "$seconds" -ge 3600 ] ||
    { echo "A page starts the emulator for less than an hour (five minutes without --lifetime-s): $line"; exit 1; }
done <<< "$starts"

echo "== the C declarations of the README and docs/ are mezt48.h's"
header="$build/generated/include/mezt48.h"
declarations="$(grep -ohE 'ViStatus mezt48_[A-Za-z0-9_]+\([^)]*\)' "${pages[@]}" | sort -u)"
[ "$(grep -c . <<< "$declarations")" -ge 2 ] ||
  { echo "README.md and docs/ give no Step function's declaration (a getter and a setter)"; exit 1; }
while read -r declaration; do
  grep -qF "MEZT48_C_API $declaration;" "$header" ||
    { echo "$(grep -lF "$declaration" "${pages[@]}" | head -n 1) declares '$declaration', which $header does not"; exit 1; }
done <<< "$declarations"

echo "== mezt48_emulator --help"
emulator="$build/tests/emulator/mezt48_emulator"
"$emulator" --help > "$MEZT48_REGISTRY_DIR/usage.txt"
grep -q '^usage: mezt48_emulator' "$MEZT48_REGISTRY_DIR/usage.txt"
grep -q 'MEZT48_VXI11_PORTMAPPER_PORT' "$MEZT48_REGISTRY_DIR/usage.txt"
# Every fault mode the emulator knows, each on a line of its own.
modes="$(sed -n 's/.*enum Mode { \(.*\) } mode.*/\1/p' tests/emulator/instrument.h | tr -d ,)"
[ -n "$modes" ] || { echo "no fault modes found in tests/emulator/instrument.h"; exit 1; }
for mode in $modes; do
  grep -q "^  $mode\b" "$MEZT48_REGISTRY_DIR/usage.txt" || { echo "--help does not explain the fault mode $mode"; exit 1; }
done

# Starts the emulator with the options given and reads its first lines
# (PORT, then PTY with --pty, VXI11 with --vxi11) into $port, $pty and
# $portmapper.
start_emulator() {
  coproc EMU { exec "$emulator" --lifetime-s 120 "$@"; }
  emulator_pid=$EMU_PID
  read -r line <&"${EMU[0]}"
  port="${line#PORT }"
  [ "$line" = "PORT $port" ] || { echo "the emulator printed '$line'"; exit 1; }
  pty=""
  if [[ " $* " == *" --pty "* ]]; then
    read_pty
  fi
  portmapper=""
  if [[ " $* " == *" --vxi11 "* ]]; then
    read -r line <&"${EMU[0]}"
    read -r _ portmapper _ <<< "$line"
  fi
}

# The emulator's next line, which names its pseudo-terminal, into $pty.
read_pty() {
  read -r -t 30 line <&"${EMU[0]}" || { echo "the emulator printed no PTY line"; exit 1; }
  pty="${line#PTY }"
  [ "$line" = "PTY $pty" ] || { echo "the emulator printed '$line'"; exit 1; }
}

# A test control on the emulator's raw socket, confirmed with *OPC?.
control() {
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf '%s\n*OPC?\n' "$1" >&3
  read -r -t 30 reply <&3
  exec 3>&-
  [ "${reply%$'\r'}" = 1 ] || { echo "the emulator did not take '$1': '$reply'"; exit 1; }
}

# A command line of a page as written, with this tree's programs for those
# of build/emulator and the running emulator's ports for <n> and <p>; a
# variable set in front of the program is set for it.
run_as_written() {
  local line="${1//build\/emulator\//$build/}"
  line="${line//<n>/$port}"
  line="${line//<p>/$portmapper}"
  local words
  read -r -a words <<< "$line"
  env "${words[@]}"
}

echo "== the README's emulator commands as written (the example programs against the emulator)"
# The section builds one tree and runs its programs from it: no script of
# the project, which would build a tree of its own first.
block="$(awk '/^## Trying it with the emulator/ {s = 1} s && /^```sh/ {b = 1; next} b && /^```/ {exit} b' README.md)"
[ -n "$block" ] || { echo "README.md: no command block under 'Trying it with the emulator'"; exit 1; }
if grep -q 'scripts/' <<< "$block"; then
  echo "README.md's emulator section runs a script, which builds a tree of its own: $(grep 'scripts/' <<< "$block")"
  exit 1
fi
# The emulator with the options the README gives it (but its lifetime).
options="$(sed -nE 's|^build/emulator/tests/emulator/mezt48_emulator (.*) &.*|\1|p' <<< "$block" |
  sed -E 's/--lifetime-s [0-9]+//')"
# shellcheck disable=SC2086  # the options are words
start_emulator $options
programs="$(grep -E '^build/emulator/examples/' <<< "$block")"
[ "$(grep -c . <<< "$programs")" -ge 2 ] || { echo "README.md runs fewer than two example programs: $programs"; exit 1; }
example_ran=""
while read -r written; do
  echo "\$ $written"
  run_as_written "$written" < /dev/null | tee "$MEZT48_REGISTRY_DIR/emulated.txt"
  if [[ "$written" == "build/emulator/examples/mezt48_example "* ]]; then
    grep -q 'InstrumentManufacturer: *MELCARO' "$MEZT48_REGISTRY_DIR/emulated.txt"
    example_ran=1
  fi
done <<< "$programs"
[ -n "$example_ran" ] || { echo "README.md's emulator section does not run mezt48_example"; exit 1; }
stop_emulator

echo "== the example over VXI-11 as $emulator_page runs it (the emulator over VXI-11)"
written="$(grep -E '^MEZT48_VXI11_PORTMAPPER_PORT=<p> build/emulator/examples/mezt48_example ' "$emulator_page")"
[ -n "$written" ] || { echo "$emulator_page runs no example over VXI-11 with MEZT48_VXI11_PORTMAPPER_PORT"; exit 1; }
start_emulator --port 0 --vxi11 0
echo "\$ $written"
run_as_written "$written" < /dev/null | tee "$MEZT48_REGISTRY_DIR/vxi11.txt"
grep -q 'InstrumentManufacturer: *MELCARO' "$MEZT48_REGISTRY_DIR/vxi11.txt"
stop_emulator

echo "== the emulator's pseudo-terminal after CLOSE, as the fault table of $emulator_page says"
# Every reply closes the connection: the example's first query closes the
# pseudo-terminal, and the emulator prints the path of a new one, which
# serves once the fault is gone.
start_emulator --port 0 --pty --fault CLOSE
"$example" "ASRL$pty::INSTR" > "$MEZT48_REGISTRY_DIR/closed.txt" 2>&1 &&
  { echo "the example ran on a pseudo-terminal that CLOSE closed"; exit 1; }
read_pty
control "EMU:FAULT NONE"
"$example" "ASRL$pty::INSTR" | tee "$MEZT48_REGISTRY_DIR/reopened.txt"
grep -q 'InstrumentManufacturer: *MELCARO' "$MEZT48_REGISTRY_DIR/reopened.txt"
grep -q '^| `CLOSE` | .*opens a new one and prints `PTY <path>`' "$emulator_page" ||
  { echo "The fault table of $emulator_page does not say that CLOSE makes a new pseudo-terminal"; exit 1; }

echo "== a second session on a serial device in use, as $connecting_page says (COM and C)"
# flock(1) holds the lock that a session takes, as another program would.
flock -F "$pty" sleep infinity &
holder=$!
until ! flock -n "$pty" true; do
  kill -0 "$holder" 2>/dev/null || { echo "flock could not lock $pty"; exit 1; }
  sleep 0.05
done
said="$(awk -v RS= '/A serial port is opened for one session at a time/' "$connecting_page" | tr '\n' ' ')"
for program in "$example" "$build/examples/mezt48_test_sequence"; do
  output="$("$program" "ASRL$pty::INSTR" 2>&1)" && { echo "$program opened a serial device in use"; exit 1; }
  echo "$output"
  code="$(grep -oE '0x[0-9A-F]{8}' <<< "$output" | head -n 1)"
  grep -q "is in use by another session or program\." <<< "$output" ||
    { echo "$program did not say that the device is in use"; exit 1; }
  [[ "$said" == *"$code"* && "$said" == *"is in use by another session or program."* ]] ||
    { echo "$connecting_page does not say what $program gives for a serial device in use: $code"; exit 1; }
done
kill "$holder"
wait "$holder" 2>/dev/null || true
holder=""

echo "== a serial device the user may not open, as $connecting_page says"
# The device's group may open it, and others not: the pseudo-terminal's
# permissions are taken off, and the example runs as a user they stop
# (root without the capabilities that pass over them, so that it still
# reaches the build tree wherever that is, a private temporary folder
# included). As root the pseudo-terminal is then another user's and the
# group dialout's, which may read and write it, as a serial device is: the
# text names the group.
said="$(awk -v RS= '/A serial device belongs to a group/' "$connecting_page" | tr '\n' ' ')"
[[ "$said" == *"\"MelcaroZt48: I/O error: Cannot open the serial device /dev/ttyUSB0 of 'ASRL/dev/ttyUSB0::INSTR': Permission denied. The device belongs to the group dialout, whose members may open it: add the user to that group (sudo usermod -aG dialout \"\$USER\"), then log in again"* ]] ||
  { echo "$connecting_page does not say what a serial device the user may not open gives, nor its group"; exit 1; }
outsider=()
group=""
chmod 000 "$pty"
if [ "$(id -u)" = 0 ]; then
  outsider=(setpriv --bounding-set=-dac_override,-dac_read_search)
  if getent group dialout > /dev/null && ! id -nG | grep -qw dialout; then
    group=dialout
    chown 65534:dialout "$pty"
    chmod 660 "$pty"
  fi
fi
for program in "$example" "$build/examples/mezt48_test_sequence"; do
  output="$("${outsider[@]}" "$program" "ASRL$pty::INSTR" 2>&1)" && { echo "$program opened a serial device it may not"; exit 1; }
  echo "$output"
  code="$(grep -oE '0x[0-9A-F]{8}' <<< "$output" | head -n 1)"
  grep -qF "MelcaroZt48: I/O error: Cannot open the serial device $pty of 'ASRL$pty::INSTR': Permission denied." <<< "$output" ||
    { echo "$program did not say that it may not open the serial device"; exit 1; }
  [ -z "$group" ] || grep -qF "Permission denied. The device belongs to the group $group, whose members may open it" <<< "$output" ||
    { echo "$program did not name the group of the serial device"; exit 1; }
  [[ "$said" == *"$code"* ]] || { echo "$connecting_page does not say what $program gives: $code"; exit 1; }
done
stop_emulator
