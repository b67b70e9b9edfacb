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
# --signal SIG sends SIG (INT, TERM) to COMMAND a second into its test
# (once the emulator's OPERation:TESTing condition has read 1 for a
# second), as Ctrl-C or kill does. The moment COMMAND has ended, the script
# reads that condition over a connection of its own and prints how long
# after the signal COMMAND ended; it fails (exit status 1, before "exit
# status N") unless COMMAND ended within 3 s of the signal and left the
# emulator testing no more (condition 0). The command's test must run long
# enough for the signal to come while it runs.
#
# --twice (with --signal) makes the emulator slow first (every reply 500 ms
# late), sends SIG a second into the test as --signal does and again
# 1.5 s later, while COMMAND, slowed so, is still stopping its test. The
# script then prints how long after the second signal COMMAND ended and
# fails unless that was within 1 s (at once, for the second signal ends
# it); COMMAND's exit status says whether the signal killed it.
#
# --silence makes the emulator fall silent a second into COMMAND's test, as
# a tester whose replies are lost on the line: another client sends
# "EMU:FAULT SILENT" (no reply read: from then on the emulator answers
# nobody); with --signal SIG, SIG goes to COMMAND half a second later
# instead of a second into the test, while COMMAND's status read waits in
# vain. The moment COMMAND has ended, the script looks in the emulator's
# log (every message received) for "ABOR:TEST" received after the fault,
# lifts the fault ("EMU:FAULT NONE") and reads the test condition and the
# judgement over a connection of its own, and prints them with how long
# after the fault COMMAND ended. It fails (exit status 1, before "exit
# status N") unless COMMAND's abort reached the emulator while it was
# silent and stopped the test there: condition 0 and no judgement ("",
# which a test that ran to its end never reads), within 30 s of the fault.
# The command's test must run long enough for all of that to come while it
# runs.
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
# Usage: with_emulator.sh EMULATOR [--dut-ohms OHMS] [--stop MESSAGE] [--signal SIG [--twice]] [--silence]
#                         [--fault MODE] [--refused] [--status] -- COMMAND [ARG...]
set -euo pipefail
usage="usage: with_emulator.sh EMULATOR [--dut-ohms OHMS] [--stop MESSAGE] [--signal SIG [--twice]] [--silence] [--fault MODE] [--refused] [--status] -- COMMAND [ARG...]"
emulator="$1"
shift
ohms=""
stop=""
signal=""
twice=""
silence=""
fault=NONE
refused=""
report_status=""
while [ "${1:-}" != -- ]; do
  case "${1:-}" in
    --dut-ohms) ohms="$2"; shift 2 ;;
    --stop) stop="$2"; shift 2 ;;
    --signal) signal="$2"; shift 2 ;;
    --twice) twice=1; shift ;;
    --silence) silence=1; shift ;;
    --fault) fault="$2"; shift 2 ;;
    --refused) refused=1; shift ;;
    --status) report_status=1; shift ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
shift

emulator_pid=""
stopper_pid=""
work="$(mktemp -d "${TMPDIR:-/tmp}/mezt48-with-emulator.XXXXXX")"
cleanup() {
  if [ -n "$stopper_pid" ]; then
    kill "$stopper_pid" 2>/dev/null || true
    wait "$stopper_pid" 2>/dev/null || true
  fi
  if [ -n "$emulator_pid" ]; then
    kill "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

coproc EMU { exec "$emulator" --port 0 --lifetime-s 240 --fault "$fault" --log "$work/received.log"; }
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

now() { date +%s.%N; }

# In the background, over a connection of its own (descriptor 3): once a
# test runs (the emulator's OPERation:TESTing condition reads 1), runs "$@".
once_testing() {
  (
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    while exchange "STAT:OPER:TEST:COND?"; do
      if [ "$reply" = 1 ]; then
        "$@"
        exit
      fi
      sleep 0.02
    done
    exit 1
  ) &
  stopper_pid=$!
}

stop_by_message() {
  exchange "$stop;*OPC?"
  echo "[another client sent $stop while the test ran]" >&2
}

# The time of sending (of the second signal with --twice) goes to
# $work/signalled.
send_signal() {
  sleep 1
  if [ -n "$twice" ]; then
    exchange "EMU:FAULT SLOW,500;*OPC?"
  fi
  now > "$work/signalled"
  kill -s "$signal" "$(cat "$work/command.pid")"
  echo "[SIG$signal sent a second into the test]" >&2
  if [ -n "$twice" ]; then
    sleep 1.5
    now > "$work/signalled"
    kill -s "$signal" "$(cat "$work/command.pid")"
    echo "[SIG$signal sent again while the command stops its test]" >&2
  fi
}

# The emulator silent a second into the test, and with --signal SIG sent
# half a second later; the time of the fault goes to $work/silenced.
fall_silent() {
  sleep 1
  now > "$work/silenced"
  printf '%s\n' "EMU:FAULT SILENT" >&3
  echo "[the emulator fell silent a second into the test]" >&2
  if [ -n "$signal" ]; then
    sleep 0.5
    kill -s "$signal" "$(cat "$work/command.pid")"
    echo "[SIG$signal sent while the emulator is silent]" >&2
  fi
}

if [ -n "$stop" ]; then
  once_testing stop_by_message
elif [ -n "$silence" ]; then
  once_testing fall_silent
elif [ -n "$signal" ]; then
  once_testing send_signal
fi

# How long after the time in file $1 COMMAND ended ($ended), into $after;
# within BOUND: whether that is at most BOUND seconds.
since() {
  after="$(awk -v sent="$(cat "$1")" -v ended="$ended" 'BEGIN { printf "%.3f", ended - sent }')"
}
within() { awk -v after="$after" -v bound="$1" 'BEGIN { exit !(after <= bound) }'; }

# COMMAND in the foreground (a signal reaches it as from a terminal), its
# process ID in $work/command.pid.
status=0
(
  echo "$BASHPID" > "$work/command.pid"
  exec "$@" "TCPIP::127.0.0.1::$port::SOCKET"
) || status=$?
ended="$(now)"
if [ -n "$silence" ]; then
  [ -s "$work/silenced" ] || { echo "the emulator was not made silent: COMMAND's test did not run for a second" >&2; exit 1; }
  since "$work/silenced"
  aborted="no ABOR:TEST"
  if sed -n '/^EMU:FAULT SILENT$/,$p' "$work/received.log" | grep -qx 'ABOR:TEST'; then
    aborted="ABOR:TEST"
  fi
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  exchange "EMU:FAULT NONE;*OPC?"
  exchange "STAT:OPER:TEST:COND?"
  condition="$reply"
  exchange "RES?"
  judgement="$reply"
  exec 3>&-
  echo "[COMMAND ended $after s after the emulator fell silent, which received $aborted while silent; the fault lifted, its test condition read $condition and its judgement '$judgement']"
  if [ "$aborted" != ABOR:TEST ] || [ "$condition" != 0 ] || [ -n "$judgement" ] || ! within 30; then
    echo "COMMAND's abort did not reach the silent emulator and stop its test within 30 s" >&2
    exit 1
  fi
elif [ -n "$signal" ]; then
  [ -s "$work/signalled" ] || { echo "no SIG$signal was sent: COMMAND's test did not run for a second" >&2; exit 1; }
  since "$work/signalled"
  if [ -n "$twice" ]; then
    echo "[COMMAND ended $after s after the second SIG$signal]"
    within 1 || { echo "COMMAND did not end at once at the second SIG$signal" >&2; exit 1; }
  else
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    exchange "STAT:OPER:TEST:COND?"
    exec 3>&-
    echo "[COMMAND ended $after s after SIG$signal; the emulator's test condition then read $reply]"
    if ! within 3 || [ "$reply" != 0 ]; then
      echo "COMMAND did not end within 3 s of SIG$signal with its test stopped" >&2
      exit 1
    fi
  fi
fi
if [ -n "$report_status" ]; then
  echo "exit status $status"
  exit 0
fi
exit "$status"
