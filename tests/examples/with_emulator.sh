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
# after the signal COMMAND ended and how many "ABOR:TEST" the emulator
# received; it fails (exit status 1, before "exit status N") unless COMMAND
# ended within 3 s of the signal and left the emulator testing no more
# (condition 0), having sent "ABOR:TEST" once. The command's test must run
# long enough for the signal to come while it runs.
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
# --close makes the emulator close COMMAND's connection 0.3 s into its test
# and go on testing, as a tester that closes its connection does: another
# client sends "EMU:FAULT:NEXT CLOSE" (no reply read), and the next reply,
# COMMAND's, closes its connection instead. The moment COMMAND has ended,
# the script looks in the emulator's log for "ABOR:TEST" or "*RST"
# received after the fault, which can only have come over a new
# connection, reads the test condition over a connection of its own, and
# prints them with how long after the fault COMMAND ended. It fails (exit
# status 1, before "exit status N") unless the stop reached the emulator
# and its test stopped (condition 0), COMMAND having ended within 2.5 s of
# the fault. With --pty, the connection closed is the pseudo-terminal's,
# gone for good (the emulator opens another at another path), and nothing
# can reach the emulator: the script prints the same, and fails unless
# COMMAND ended within 15 s of the fault.
#
# --stop-within S checks that COMMAND stopped its own test (an exception of
# its own right after the start, say): the moment COMMAND has ended, the
# script looks in the emulator's log for "ABOR:TEST" or "*RST" received
# after "INIT:TEST" and reads the test condition, and prints them with how
# long after the test was first seen running COMMAND ended; it fails
# unless the stop came (condition 0) and COMMAND ended within S s.
#
# --pty runs COMMAND against the emulator's pseudo-terminal
# (ASRL<path>::INSTR) instead of its raw socket.
#
# --proxy MODE runs COMMAND through abort_proxy.py, which loses COMMAND's
# "ABOR:TEST" on its way to the emulator: MODE reset drops the first and
# resets the connection it came on (later connections pass everything),
# MODE lose drops every one and keeps the connection. The script prints
# what the proxy did; it fails unless the proxy dropped an "ABOR:TEST".
# With --signal, the checks after SIG expect the stop to have reached the
# emulator (MODE reset: over a new connection) or, with MODE lose, to have
# reached it never: no "ABOR:TEST" received and the test running on
# (condition 1), which COMMAND must not call stopped.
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
#                         [--close] [--stop-within S] [--pty] [--proxy MODE] [--fault MODE] [--refused]
#                         [--status] -- COMMAND [ARG...]
set -euo pipefail
usage="usage: with_emulator.sh EMULATOR [--dut-ohms OHMS] [--stop MESSAGE] [--signal SIG [--twice]] [--silence] [--close] [--stop-within S] [--pty] [--proxy MODE] [--fault MODE] [--refused] [--status] -- COMMAND [ARG...]"
emulator="$1"
shift
ohms=""
stop=""
signal=""
twice=""
silence=""
close=""
stop_within=""
pty=""
proxy=""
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
    --close) close=1; shift ;;
    --stop-within) stop_within="$2"; shift 2 ;;
    --pty) pty=1; shift ;;
    --proxy) proxy="$2"; shift 2 ;;
    --fault) fault="$2"; shift 2 ;;
    --refused) refused=1; shift ;;
    --status) report_status=1; shift ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
shift

emulator_pid=""
stopper_pid=""
proxy_pid=""
work="$(mktemp -d "${TMPDIR:-/tmp}/mezt48-with-emulator.XXXXXX")"
cleanup() {
  if [ -n "$stopper_pid" ]; then
    kill "$stopper_pid" 2>/dev/null || true
    wait "$stopper_pid" 2>/dev/null || true
  fi
  if [ -n "$proxy_pid" ]; then
    kill "$proxy_pid" 2>/dev/null || true
    wait "$proxy_pid" 2>/dev/null || true
  fi
  if [ -n "$emulator_pid" ]; then
    kill "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

coproc EMU { exec "$emulator" --port 0 --lifetime-s 240 --fault "$fault" --log "$work/received.log" ${pty:+--pty}; }
emulator_pid=$EMU_PID
read -r line <&"${EMU[0]}"
port="${line#PORT }"
[ "$line" = "PORT $port" ] || { echo "the emulator printed '$line'" >&2; exit 1; }
resource="TCPIP::127.0.0.1::$port::SOCKET"
if [ -n "$pty" ]; then
  read -r line <&"${EMU[0]}"
  [ "${line#PTY /}" != "$line" ] || { echo "the emulator printed '$line'" >&2; exit 1; }
  resource="ASRL${line#PTY }::INSTR"
fi
if [ -n "$proxy" ]; then
  # The proxy's first line, "PORT <n>", through a pipe of its own.
  mkfifo "$work/proxy.out"
  python3 "$(dirname "$0")/abort_proxy.py" "$port" "$proxy" "$work/proxy.log" > "$work/proxy.out" &
  proxy_pid=$!
  read -r line < "$work/proxy.out"
  [ "${line#PORT }" != "$line" ] || { echo "the proxy printed '$line'" >&2; exit 1; }
  resource="TCPIP::127.0.0.1::${line#PORT }::SOCKET"
fi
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

# The emulator closes COMMAND's connection 0.3 s into the test; the time
# of the fault goes to $work/closed.
close_connection() {
  sleep 0.3
  now > "$work/closed"
  printf '%s\n' "EMU:FAULT:NEXT CLOSE" >&3
  echo "[the emulator closes the connection 0.3 s into the test]" >&2
}

# The time the test was first seen running goes to $work/started.
note_start() { now > "$work/started"; }

if [ -n "$stop" ]; then
  once_testing stop_by_message
elif [ -n "$silence" ]; then
  once_testing fall_silent
elif [ -n "$signal" ]; then
  once_testing send_signal
elif [ -n "$close" ]; then
  once_testing close_connection
elif [ -n "$stop_within" ]; then
  once_testing note_start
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
  exec "$@" "$resource"
) || status=$?
ended="$(now)"

# Whether the emulator's log holds a stop ("ABOR:TEST", or "*RST" in any
# message) after the line $1: its first such line into $stopped, else
# "no stop".
stop_after() {
  stopped="$(sed -n "/^$1\$/,\$p" "$work/received.log" | grep -m 1 -x -e 'ABOR:TEST' -e '.*\*RST.*' || true)"
  [ -n "$stopped" ] || stopped="no stop"
}
# The emulator's test condition, read over a connection of its own.
read_condition() {
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  exchange "STAT:OPER:TEST:COND?"
  exec 3>&-
  condition="$reply"
}
# How COMMAND stopped the test: how long after the time in file $1 it
# ended ($after), the first stop the emulator received after the line $2
# of its log ($stopped) and its test condition then ($condition). An empty
# file $1 fails the script with the text $3.
look_at_the_stop() {
  [ -s "$1" ] || { echo "$3" >&2; exit 1; }
  since "$1"
  stop_after "$2"
  read_condition
}
# Whether the stop came and the test stopped (condition 0) within $1 s.
stopped_within() { [ "$stopped" != "no stop" ] && [ "$condition" = 0 ] && within "$1"; }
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
elif [ -n "$close" ]; then
  look_at_the_stop "$work/closed" "EMU:FAULT:NEXT CLOSE" "the emulator did not close the connection: COMMAND's test did not run"
  closed=connection
  [ -z "$pty" ] || closed=pseudo-terminal
  echo "[COMMAND ended $after s after the emulator closed its $closed, which received $stopped after it; its test condition then read $condition]"
  if [ -n "$pty" ]; then
    within 15 || { echo "COMMAND did not end within 15 s of the close of its pseudo-terminal" >&2; exit 1; }
  else
    stopped_within 2.5 || { echo "COMMAND's stop did not reach the emulator over a new connection within 2.5 s of the close" >&2; exit 1; }
  fi
elif [ -n "$stop_within" ]; then
  look_at_the_stop "$work/started" "INIT:TEST" "COMMAND's test was never seen running"
  echo "[COMMAND ended $after s after its test was seen running, and the emulator received $stopped after INIT:TEST; its test condition then read $condition]"
  stopped_within "$stop_within" || { echo "COMMAND did not stop its test within $stop_within s" >&2; exit 1; }
elif [ -n "$signal" ]; then
  [ -s "$work/signalled" ] || { echo "no SIG$signal was sent: COMMAND's test did not run for a second" >&2; exit 1; }
  since "$work/signalled"
  if [ -n "$twice" ]; then
    echo "[COMMAND ended $after s after the second SIG$signal]"
    within 1 || { echo "COMMAND did not end at once at the second SIG$signal" >&2; exit 1; }
  else
    read_condition
    aborts="$(sed -n '/^INIT:TEST$/,$p' "$work/received.log" | grep -c -x 'ABOR:TEST' || true)"
    echo "[COMMAND ended $after s after SIG$signal; the emulator's test condition then read $condition, after $aborts ABOR:TEST]"
    if [ "$proxy" = lose ]; then
      if ! within 3 || [ "$condition" != 1 ] || [ "$aborts" != 0 ]; then
        echo "COMMAND did not end within 3 s of SIG$signal, its stop lost and the emulator testing on" >&2
        exit 1
      fi
    elif ! within 3 || [ "$condition" != 0 ] || [ "$aborts" != 1 ]; then
      echo "COMMAND did not end within 3 s of SIG$signal with its test stopped by one ABOR:TEST" >&2
      exit 1
    fi
  fi
fi
if [ -n "$proxy" ]; then
  dropped="$(paste -s -d '|' "$work/proxy.log" 2>/dev/null | sed 's/|/ and /g')"
  echo "[the proxy ${dropped:-dropped nothing}]"
  [ -n "$dropped" ] || { echo "the proxy dropped no ABOR:TEST of COMMAND's" >&2; exit 1; }
fi
if [ -n "$report_status" ]; then
  echo "exit status $status"
  exit 0
fi
exit "$status"
