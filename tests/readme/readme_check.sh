#!/usr/bin/env bash
# Runs the README's first-use commands the way a new user types them: the
# example script's usage, the example in simulation, the emulator's usage,
# and the example against the emulator over TCP. The build of the tests
# stands in for the release build the example script would make.
# Usage: readme_check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src="$1"
build="$2"
cd "$src"
export MEZT48_RELEASE_BUILD="$build"
export MEZT48_REGISTRY_DIR="$(mktemp -d "${TMPDIR:-/tmp}/mezt48-readme.XXXXXX")"
emulator_pid=""
cleanup() {
  [ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null || true
  rm -rf "$MEZT48_REGISTRY_DIR"
}
trap cleanup EXIT

echo "== scripts/example.sh --help"
scripts/example.sh --help | grep -q '^usage: scripts/example.sh'

echo "== scripts/example.sh"
scripts/example.sh | tee "$MEZT48_REGISTRY_DIR/simulated.txt"
grep -q 'InstrumentModel: *ZT4800' "$MEZT48_REGISTRY_DIR/simulated.txt"

echo "== mezt48_emulator --help"
emulator="$build/tests/emulator/mezt48_emulator"
"$emulator" --help | grep -q '^usage: mezt48_emulator'

echo "== scripts/example.sh against the emulator"
coproc EMU { exec "$emulator" --port 0 --lifetime-s 60; }
emulator_pid=$EMU_PID
read -r line <&"${EMU[0]}"
port="${line#PORT }"
[ "$line" = "PORT $port" ] || { echo "the emulator printed '$line'"; exit 1; }
scripts/example.sh "TCPIP::127.0.0.1::$port::SOCKET" | tee "$MEZT48_REGISTRY_DIR/emulated.txt"
grep -q 'InstrumentManufacturer:' "$MEZT48_REGISTRY_DIR/emulated.txt"
kill "$emulator_pid"
wait "$emulator_pid" 2>/dev/null || true
emulator_pid=""
