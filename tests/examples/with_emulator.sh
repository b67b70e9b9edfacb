#!/usr/bin/env bash
# Runs a command against the instrument emulator: starts the emulator on a
# free loopback port, optionally gives its emulated device under test a
# resistance, runs COMMAND with the emulator's raw socket resource
# (TCPIP::127.0.0.1::<port>::SOCKET) as its last argument and stops the
# emulator again. The exit status is COMMAND's.
# Usage: with_emulator.sh EMULATOR [--dut-ohms OHMS] -- COMMAND [ARG...]
set -euo pipefail
emulator="$1"
shift
ohms=""
if [ "${1:-}" = --dut-ohms ]; then
  ohms="$2"
  shift 2
fi
[ "${1:-}" = -- ] || { echo "usage: with_emulator.sh EMULATOR [--dut-ohms OHMS] -- COMMAND [ARG...]" >&2; exit 2; }
shift

emulator_pid=""
cleanup() {
  if [ -n "$emulator_pid" ]; then
    kill "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

coproc EMU { exec "$emulator" --port 0 --lifetime-s 240; }
emulator_pid=$EMU_PID
read -r line <&"${EMU[0]}"
port="${line#PORT }"
[ "$line" = "PORT $port" ] || { echo "the emulator printed '$line'" >&2; exit 1; }

if [ -n "$ohms" ]; then
  # A test control, sent as a client sends a command; *OPC? waits for it.
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'EMU:DUT:RES %s;*OPC?\n' "$ohms" >&3
  read -r -t 30 reply <&3
  exec 3>&-
  [ "${reply%$'\r'}" = 1 ] || { echo "the emulator did not take EMU:DUT:RES: '$reply'" >&2; exit 1; }
fi

status=0
"$@" "TCPIP::127.0.0.1::$port::SOCKET" || status=$?
exit "$status"
