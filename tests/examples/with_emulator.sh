#!/usr/bin/env bash
# Runs a command against the instrument emulator: starts the emulator on a
# free loopback port, optionally gives its emulated device under test a
# resistance, runs COMMAND with the emulator's raw socket resource
# (TCPIP::127.0.0.1::<port>::SOCKET) as its last argument and stops the
# emulator again.
#
# --stop MESSAGE stops the command's test from another client, as a second
# program or the tester's STOP key does: once a test runs (the emulator's
# OPERation:TESTing condition reads 1), MESSAGE ("ABOR:TEST", "*RST") goes
# to the emulator over a connection of its own. The command's test must run
# long enough for that to come while it runs; then the stop comes before
# its end, whatever the load.
#
# --fault MODE starts the emulator with that fault mode (SILENT: it
# answers nothing).
#
# --refused runs COMMAND against a loopback port that nobody listens on,
# where a connection is refused: the emulator's, once the emulator has
# stopped again.
#
# The exit status is COMMAND's; with --status the script prints "exit
# status N" after COMMAND's output instead and exits 0, for a test that
# checks the output and the status together.
# Usage: with_emulator.sh EMULATOR [--dut-ohms OHMS] [--stop MESSAGE] [--fault MODE] [--refused] [--status]
#                         -- COMMAND [ARG...]
set -euo pipefail
usage="usage: with_emulator.sh EMULATOR [--dut-ohms OHMS] [--stop MESSAGE] [--fault MODE] [--refused] [--status] -- COMMAND [ARG...]"
emulator="$1"
shift
ohms=""
stop=""
fault=NONE
refused=""
report_status=""
while [ "${1:-}" != -- ]; do
  case "${1:-}" in
    --dut-ohms) ohms="$2"; shift 2 ;;
    --stop) stop="$2"; shift 2 ;;
    --fault) fault="$2"; shift 2 ;;
    --refused) refused=1; shift ;;
    --status) report_status=1; shift ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
shift

emulator_pid=""
stopper_pid=""
cleanup() {
  if [ -n "$stopper_pid" ]; then
    kill "$stopper_pid" 2>/dev/null || true
    wait "$stopper_pid" 2>/dev/null || true
  fi
  if [ -n "$emulator_pid" ]; then
    kill "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

coproc EMU { exec "$emulator" --port 0 --lifetime-s 240 --fault "$fault"; }
emulator_pid=$EMU_PID
read -r line <&"${EMU[0]}"
port="${line#PORT }"
[ "$line" = "PORT $port" ] || { echo "the emulator printed '$line'" >&2; exit 1; }
if [ -n "$refused" ]; then
  kill "$emulator_pid"
  wait "$emulator_pid" 2>/dev/null || true
  emulator_pid=""
fi

# One exchange on descriptor 3, a connection to the emulator: MESSAGE, and
# the reply of its query into $reply.
exchange() {
  printf '%s\n' "$1" >&3
  read -r -t 30 reply <&3 || { echo "the emulator did not answer '$1'" >&2; return 1; }
  reply="${reply%$'\r'}"
}

if [ -n "$ohms" ]; then
  # A test control, sent as a client sends a command; *OPC? waits for it.
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  exchange "EMU:DUT:RES $ohms;*OPC?"
  exec 3>&-
  [ "$reply" = 1 ] || { echo "the emulator did not take EMU:DUT:RES: '$reply'" >&2; exit 1; }
fi

if [ -n "$stop" ]; then
  (
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    while exchange "STAT:OPER:TEST:COND?"; do
      if [ "$reply" = 1 ]; then
        exchange "$stop;*OPC?"
        echo "[another client sent $stop while the test ran]" >&2
        exit 0
      fi
      sleep 0.02
    done
    exit 1
  ) &
  stopper_pid=$!
fi

status=0
"$@" "TCPIP::127.0.0.1::$port::SOCKET" || status=$?
if [ -n "$report_status" ]; then
  echo "exit status $status"
  exit 0
fi
exit "$status"
