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
# The faults and signals below meet COMMAND where it is, whatever the
# load: each goes once the emulator has received what COMMAND sends there
# (the start of its test, its status read, its "ABOR:TEST"), never after a
# time. COMMAND's status read is "STAT:OPER:TEST:COND?" as the driver sends
# it; the script reads that register in lower case, which the emulator
# answers alike, so that in the emulator's log (every message received,
# --log) and for the faults that wait for that message (EMU:FAULT:AT,
# EMU:FAULT:NEXT:AT) only COMMAND's reads are it.
#
# --signal SIG sends SIG (INT, TERM) to COMMAND while its test runs (once
# the emulator's OPERation:TESTing condition reads 1), as Ctrl-C or kill
# does. The moment COMMAND has ended, the script reads that condition over
# a connection of its own and prints how long after the signal COMMAND
# ended and how many "ABOR:TEST" the emulator received; it fails (exit
# status 1, before "exit status N") unless COMMAND ended within 3 s of the
# signal and left the emulator testing no more (condition 0), having sent
# "ABOR:TEST" once. The command's test must run long enough for the signal
# to come while it runs.
#
# --twice (with --signal) makes the emulator fall silent at COMMAND's
# "ABOR:TEST" (every reply after it lost, so that COMMAND's read that
# confirms the stop waits in vain until its I/O time-out), sends SIG as
# --signal does and again once the emulator has received that "ABOR:TEST",
# while COMMAND is stopping its test. The script then prints how long
# after the second signal COMMAND ended and fails unless that was within
# 1 s (at once, for the second signal ends it); COMMAND's exit status says
# whether the signal killed it.
#
# --silence makes the emulator fall silent at COMMAND's first status read
# while its test runs, as a tester whose replies are lost on the line:
# another client sends 'EMU:FAULT:AT "STAT:OPER:TEST:COND?",SILENT', and
# from that read on the emulator answers nobody; with --signal SIG, SIG
# goes to COMMAND once that read has reached the emulator, while it waits
# in vain. The moment COMMAND has ended, the script looks in the emulator's
# log for "ABOR:TEST" received after that read, lifts the fault
# ("EMU:FAULT NONE") and reads the test condition and the judgement over a
# connection of its own, and prints them with how long after the fault was
# set COMMAND ended. It fails (exit status 1, before "exit status N")
# unless COMMAND's abort reached the emulator while it was silent and
# stopped the test there: condition 0 and no judgement ("", which a test
# that ran to its end never reads), within 30 s of the fault. The
# command's test must run long enough for all of that to come while it
# runs.
#
# --close makes the emulator close COMMAND's connection at its first status
# read while its test runs, and go on testing, as a tester that closes its
# connection does: another client sends 'EMU:FAULT:NEXT:AT
# "STAT:OPER:TEST:COND?",CLOSE', and the emulator closes the connection in
# place of that read's reply. The moment COMMAND has ended, the script
# looks in the emulator's log for "ABOR:TEST" or "*RST" received after
# that read, which can only have come over a new connection, reads the
# test condition over a connection of its own, and prints them with how
# long after the fault was set COMMAND ended. It fails (exit status 1,
# before "exit status N") unless the stop reached the emulator and its
# test stopped (condition 0), COMMAND having ended within 2.5 s of the
# fault. With --pty, the connection closed is the pseudo-terminal's, gone
# for good (the emulator opens another at another path), and nothing can
# reach the emulator: the script prints the same, and fails unless COMMAND
# ended within 15 s of the fault.
#
# --stop-within S checks that COMMAND stopped its own test (an exception of
# its own right after the start, say): the moment COMMAND has ended, the
# script looks in the emulator's log for "ABOR:TEST" or "*RST" received
# after "INIT:TEST" and reads the test condition, and prints them with how
# long after its log showed "INIT:TEST" COMMAND ended; it fails unless
# the stop came (condition 0) and COMMAND ended within S s.
#
# --no-test checks that COMMAND started no test (a dry run): the moment
# COMMAND has ended, the script fails unless the emulator's log holds
# neither "INIT:TEST" nor "INIT".
#
# --pty runs COMMAND against the emulator's pseudo-terminal
# (ASRL<path>::INSTR) instead of its raw socket.
#
# --proxy MODE runs COMMAND through abort_proxy.py, which loses COMMAND's
# "ABOR:TEST" on its way to the emulator, or the connection after it: MODE
# reset drops the first and resets the connection it came on, MODE close
# drops the first and closes that connection in order (a FIN; later
# connections pass everything in both), MODE reset-each drops every one
# and resets the connection it came on, MODE lose drops every one and
# keeps the connection, MODE reset-result lets "ABOR:TEST" pass and drops
# COMMAND's read of the judgement ("RES?") behind it, resetting the
# connection. The script prints what the proxy did; it fails unless the
# proxy dropped a line. With --signal, the checks after SIG expect the
# stop to have reached the emulator (MODES reset and close: over a new
# connection) or, with MODES reset-each and lose, to have reached it
# never: no "ABOR:TEST" received and the test running on (condition 1),
# which COMMAND must not call stopped.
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
#                         [--close] [--stop-within S] [--no-test] [--pty] [--proxy MODE] [--fault MODE] [--refused]
#                         [--status] -- COMMAND [ARG...]
set -euo pipefail
usage="usage: with_emulator.sh EMULATOR [--dut-ohms OHMS] [--stop MESSAGE] [--signal SIG [--twice]] [--silence] [--close] [--stop-within S] [--no-test] [--pty] [--proxy MODE] [--fault MODE] [--refused] [--status] -- COMMAND [ARG...]"
emulator="$1"
shift
ohms=""
stop=""
signal=""
twice=""
silence=""
close=""
stop_within=""
no_test=""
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
    --no-test) no_test=1; shift ;;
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

# COMMAND's status read, and the script's own read of the same register.
status_read="STAT:OPER:TEST:COND?"
own_status_read="stat:oper:test:cond?"

# The lines of the emulator's log after its first line $1, and where $2 is
# given after the first line $2 behind that (whole lines, compared as they
# are).
log_after() {
  awk -v first="$1" -v then="${2-}" 'on { print; next } past && $0 == then { on = 1 } $0 == first && !past { past = 1; on = then == "" }' \
    "$work/received.log"
}
# Whether the emulator's log has the line $2 after its first line $1.
logged_after() { grep -qxF -- "$2" <<< "$(log_after "$1")"; }
# Waits until the emulator's log has the line $2 after its first line $1.
until_logged_after() { until logged_after "$1" "$2"; do sleep 0.02; done; }

# In the background, over a connection of its own (descriptor 3): once a
# test runs (the emulator's OPERation:TESTing condition reads 1), runs "$@".
once_testing() {
  (
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    while exchange "$own_status_read"; do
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

# Each note below goes out before what it tells of, so that it comes
# before whatever COMMAND prints because of it.
stop_by_message() {
  echo "[another client sends $stop while the test runs]" >&2
  exchange "$stop;*OPC?"
}

# The controls that set the faults that wait for COMMAND's messages, each
# with "*OPC?", whose reply tells the script that the emulator has taken
# it; in the emulator's log they mark where to look for what COMMAND did
# after.
silence_fault="EMU:FAULT:AT \"$status_read\",SILENT;*OPC?"
close_fault="EMU:FAULT:NEXT:AT \"$status_read\",CLOSE;*OPC?"
abort_fault="EMU:FAULT:AT \"ABOR:TEST\",SILENT;*OPC?"

# SIG to COMMAND, the time of sending into $work/signalled. With --twice
# the emulator falls silent at COMMAND's "ABOR:TEST", and SIG goes again
# once that has come, its time into $work/signalled instead: COMMAND is
# then stopping its test, its read that would confirm the stop waiting in
# vain.
send_signal() {
  [ -z "$twice" ] || exchange "$abort_fault"
  echo "[SIG$signal goes to the command while its test runs]" >&2
  now > "$work/signalled"
  kill -s "$signal" "$(cat "$work/command.pid")"
  if [ -n "$twice" ]; then
    until_logged_after "$abort_fault" ABOR:TEST
    echo "[SIG$signal goes again, the emulator having received the command's ABOR:TEST]" >&2
    now > "$work/signalled"
    kill -s "$signal" "$(cat "$work/command.pid")"
  fi
}

# The emulator silent from COMMAND's next status read on, the time the
# fault was set into $work/silenced; with --signal SIG sent once that read
# has come and waits in vain.
fall_silent() {
  echo "[the emulator falls silent at the command's next status read]" >&2
  now > "$work/silenced"
  exchange "$silence_fault"
  if [ -n "$signal" ]; then
    until_logged_after "$silence_fault" "$status_read"
    echo "[SIG$signal goes to the command while its status read waits in vain]" >&2
    kill -s "$signal" "$(cat "$work/command.pid")"
  fi
}

# The emulator closes COMMAND's connection at its next status read; the
# time the fault was set goes to $work/closed.
close_connection() {
  echo "[the emulator closes the connection at the command's next status read]" >&2
  now > "$work/closed"
  exchange "$close_fault"
}

# In the background: once the emulator's log shows "INIT:TEST", its time
# into $work/started.
note_start() {
  (
    until grep -qxF INIT:TEST "$work/received.log"; do sleep 0.02; done
    now > "$work/started"
  ) &
  stopper_pid=$!
}

if [ -n "$stop" ]; then
  once_testing stop_by_message
elif [ -n "$silence" ]; then
  once_testing fall_silent
elif [ -n "$signal" ]; then
  once_testing send_signal
elif [ -n "$close" ]; then
  once_testing close_connection
elif [ -n "$stop_within" ]; then
  note_start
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
# COMMAND may end before the background noted the start of its test.
if [ -n "$stop_within" ] && grep -qxF INIT:TEST "$work/received.log"; then
  wait "$stopper_pid" || true
fi

# Whether the emulator's log holds a stop ("ABOR:TEST", or "*RST" in any
# message) after its lines "$@" (as log_after takes them): its first such
# line into $stopped, else "no stop".
stop_after() {
  stopped="$(grep -m 1 -x -e 'ABOR:TEST' -e '.*\*RST.*' <<< "$(log_after "$@")" || true)"
  [ -n "$stopped" ] || stopped="no stop"
}
# The emulator's test condition, read over a connection of its own.
read_condition() {
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  exchange "$own_status_read"
  exec 3>&-
  condition="$reply"
}
# How COMMAND stopped the test: how long after the time in file $1 it
# ended ($after), the first stop the emulator received after the lines
# "${@:3}" of its log (as log_after takes them; $stopped) and its test
# condition then ($condition). An empty file $1 fails the script with the
# text $2.
look_at_the_stop() {
  [ -s "$1" ] || { echo "$2" >&2; exit 1; }
  since "$1"
  stop_after "${@:3}"
  read_condition
}
# Whether the stop came and the test stopped (condition 0) within $1 s.
stopped_within() { [ "$stopped" != "no stop" ] && [ "$condition" = 0 ] && within "$1"; }
if [ -n "$silence" ]; then
  [ -s "$work/silenced" ] || { echo "the emulator was not made silent: COMMAND's test did not run" >&2; exit 1; }
  logged_after "$silence_fault" "$status_read" ||
    { echo "the emulator did not fall silent: no status read of COMMAND's came after the fault was set" >&2; exit 1; }
  since "$work/silenced"
  aborted="no ABOR:TEST"
  if grep -qxF ABOR:TEST <<< "$(log_after "$silence_fault" "$status_read")"; then
    aborted="ABOR:TEST"
  fi
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  exchange "EMU:FAULT NONE;*OPC?"
  exchange "$own_status_read"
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
  look_at_the_stop "$work/closed" "the emulator did not close the connection: COMMAND's test did not run" \
    "$close_fault" "$status_read"
  logged_after "$close_fault" "$status_read" ||
    { echo "the emulator did not close the connection: no status read of COMMAND's came after the fault was set" >&2; exit 1; }
  closed=connection
  [ -z "$pty" ] || closed=pseudo-terminal
  echo "[COMMAND ended $after s after the emulator closed its $closed, which received $stopped after it; its test condition then read $condition]"
  if [ -n "$pty" ]; then
    within 15 || { echo "COMMAND did not end within 15 s of the close of its pseudo-terminal" >&2; exit 1; }
  else
    stopped_within 2.5 || { echo "COMMAND's stop did not reach the emulator over a new connection within 2.5 s of the close" >&2; exit 1; }
  fi
elif [ -n "$stop_within" ]; then
  look_at_the_stop "$work/started" "COMMAND never started its test (no INIT:TEST)" INIT:TEST
  echo "[COMMAND ended $after s after its test started, and the emulator received $stopped after INIT:TEST; its test condition then read $condition]"
  stopped_within "$stop_within" || { echo "COMMAND did not stop its test within $stop_within s" >&2; exit 1; }
elif [ -n "$signal" ]; then
  [ -s "$work/signalled" ] || { echo "no SIG$signal was sent: COMMAND's test did not run" >&2; exit 1; }
  since "$work/signalled"
  if [ -n "$twice" ]; then
    echo "[COMMAND ended $after s after the second SIG$signal]"
    within 1 || { echo "COMMAND did not end at once at the second SIG$signal" >&2; exit 1; }
  else
    read_condition
    aborts="$(grep -c -xF ABOR:TEST <<< "$(log_after INIT:TEST)" || true)"
    echo "[COMMAND ended $after s after SIG$signal; the emulator's test condition then read $condition, after $aborts ABOR:TEST]"
    if [ "$proxy" = lose ] || [ "$proxy" = reset-each ]; then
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
if [ -n "$no_test" ]; then
  if grep -qxE 'INIT(:TEST)?' "$work/received.log"; then
    echo "COMMAND started a test on the emulator: $(grep -xE 'INIT(:TEST)?' "$work/received.log" | head -n 1)" >&2
    exit 1
  fi
  echo "[the emulator received no INIT:TEST]"
fi
if [ -n "$proxy" ]; then
  dropped="$(paste -s -d '|' "$work/proxy.log" 2>/dev/null | sed 's/|/ and /g')"
  echo "[the proxy ${dropped:-dropped nothing}]"
  [ -n "$dropped" ] || { echo "the proxy dropped no line of COMMAND's" >&2; exit 1; }
fi
if [ -n "$report_status" ]; then
  echo "exit status $status"
  exit 0
fi
exit "$status"
