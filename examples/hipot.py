# hipot.py: python3 hipot.py TCPIP::192.168.1.20::5025::SOCKET   (a tester: 1500 V on its output)
# Exit status: 0 the test ran to its end and judged the device (PASS or FAIL, printed),
# 1 a call failed, the test did not end in time or the program met an exception (the test
# stopped first, if it ran; or the stop not confirmed: stop it at the tester), 2 a wrong
# command line, 3 no judgement: the test was stopped before its end (Ctrl-C or SIGTERM stops
# it: AbortTest takes the voltage off) or never started. Closing a session does not stop a
# test: every way out stops it first, and says so only once the tester confirmed it.
import ctypes
import os
import re
import signal
import subprocess
import sys
import time


def installed(variable):
    """A folder of the mezt48 installation ("libdir", "includedir"), as pkg-config gives it."""
    try:
        folder = subprocess.run(["pkg-config", "--variable=" + variable, "mezt48"],
                                capture_output=True, text=True).stdout.strip()
    except OSError:  # no pkg-config
        folder = ""
    if not folder:
        sys.exit("pkg-config does not know mezt48: set PKG_CONFIG_PATH to <prefix>/lib/pkgconfig")
    return folder


lib = ctypes.CDLL(os.path.join(installed("libdir"), "libmezt48.so"))


def constants(header, pattern):
    """The #define and enumeration names of an installed header, with their values."""
    with open(os.path.join(installed("includedir"), header)) as f:
        return {name: int(value, 0) for name, value in re.findall(pattern, f.read())}


ATTR = constants("mezt48.h", r"#define (MEZT48_ATTR_\w+) (\d+)")
ENUM = constants("MelcaroZt48Enums.h", r"(MelcaroZt48\w+) = (-?\d+)")
STATUS = constants("mezt48.h", r"#define (MEZT48_(?:ERROR|WARN)_\w+) \(\(ViStatus\)(0x[0-9A-F]+)\)")

ViSession, ViStatus, ViInt32, ViReal64, ViBoolean = (
    ctypes.c_uint32, ctypes.c_int32, ctypes.c_int32, ctypes.c_double, ctypes.c_uint16)
ViString = ctypes.c_char_p


class InstrumentError(RuntimeError):
    """A call failed with "Instrument error detected": the tester's error queue names the error."""


def check(status, function, args):
    """A negative status raises, with the text mezt48_GetError gives for it."""
    if status < 0:
        # The text is on the call's session; on session 0 (the calling thread's) before a
        # session exists and after a call on a handle that is closed or unknown.
        invalid = status & 0xFFFFFFFF == STATUS["MEZT48_ERROR_INVALID_SESSION"]
        session = args[0] if isinstance(args[0], int) and not invalid else 0
        code, text = ViStatus(), ctypes.create_string_buffer(1024)
        lib.mezt48_GetError(session, ctypes.byref(code), len(text), text)
        instrument = status & 0xFFFFFFFF == STATUS["MEZT48_ERROR_INSTRUMENT_STATUS"]
        # On one line: a text's detail follows its message after "\r\n".
        raise (InstrumentError if instrument else RuntimeError)("%s failed (0x%08X): %s" % (
            function.__name__, status & 0xFFFFFFFF, text.value.decode().replace("\r\n", " ")))
    return status


# What each function takes: without argtypes ctypes refuses a float and passes an int as a C int.
signatures = {
    "InitWithOptions": (ViString, ViBoolean, ViBoolean, ViString, ctypes.POINTER(ViSession)),
    "close": (ViSession,),
    "GetError": (ViSession, ctypes.POINTER(ViStatus), ViInt32, ctypes.c_char_p),
    "error_query": (ViSession, ctypes.POINTER(ViInt32), ctypes.c_char_p),
    "GetAttributeViInt32": (ViSession, ViString, ViInt32, ctypes.POINTER(ViInt32)),
    "GetAttributeViBoolean": (ViSession, ViString, ViInt32, ctypes.POINTER(ViBoolean)),
    "GetAttributeViString": (ViSession, ViString, ViInt32, ViInt32, ctypes.c_char_p),
    "SetAttributeViBoolean": (ViSession, ViString, ViInt32, ViBoolean),
    "SetAttributeViInt32": (ViSession, ViString, ViInt32, ViInt32),
    "SetAttributeViReal64": (ViSession, ViString, ViInt32, ViReal64),
    "SetAttributeViString": (ViSession, ViString, ViInt32, ViString),
    "Create": (ViSession, ViString),
    "SetCount": (ViSession, ViInt32),
    "Save": (ViSession,),
    "InitTest": (ViSession,),
    "AbortTest": (ViSession,),
    "Fetch": (ViSession, ViInt32, ctypes.POINTER(ViReal64)),
}
for name, argtypes in signatures.items():
    function = getattr(lib, "mezt48_" + name)
    function.argtypes, function.restype = argtypes, ViStatus
    if name != "GetError":
        function.errcheck = check

interrupted = 0  # the signal that asked the program to stop


def note_interrupt(number, frame):
    """Ctrl-C (SIGINT) or SIGTERM: only notes the signal, and gives both back their default
    action, so that a second one ends the program at once. The program's flow stops the test.
    Python runs this between calls: a second signal while a call blocks (at most an I/O
    time-out) counts as the first, and only one after this has run ends the program."""
    global interrupted
    interrupted = number
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)


def confirm_the_stop():
    """After AbortTest went out: reads the test's condition once (the status poll is off);
    "stopped" where it reads 0, no test state set, "lost" where the connection is gone (the
    tester closed or reset it), else "not confirmed". A command that left the host can still
    be lost with its connection, and a tester that stopped answering may not have taken it:
    only the tester's answer tells that the test stopped."""
    condition = ViInt32()
    try:
        lib.mezt48_GetAttributeViInt32(vi, None, ATTR["MEZT48_ATTR_CONDITION_REGISTER3"], ctypes.byref(condition))
    except RuntimeError as failure:
        print(failure, file=sys.stderr)
        text = str(failure)
        return "lost" if "open the resource again" in text or "was closed by the peer" in text else "not confirmed"
    if condition.value == 0:
        return "stopped"
    print("After AbortTest the tester still reports a test running (condition 0x%04X)." % (condition.value & 0xFFFF),
          file=sys.stderr)
    return "not confirmed"


def stop_the_test():
    """Stops the running test (AbortTest, "ABOR:TEST"), the voltage off, and confirms the stop
    (confirm_the_stop), tried once. With the status poll off, AbortTest fails only where its
    command did not go out (its status query would wait in vain for a tester that stopped
    answering). Where it did not, or the confirming read finds the connection gone (the tester
    closed or reset it, the line is gone), the session is closed and the resource opened again,
    without ID query or reset, for AbortTest and the confirming read once more. A line says how
    the stop ended, at once: whatever fails after a stop the tester confirmed (the read of the
    judgement, say), that line is out. True when the tester confirmed the stop over the
    program's session."""
    global vi, running
    running = False  # tried once, whatever comes of it
    confirmed = "lost"
    try:
        lib.mezt48_SetAttributeViBoolean(vi, None, ATTR["MEZT48_ATTR_QUERY_INSTRUMENT_STATUS"], 0)
        lib.mezt48_AbortTest(vi)
        confirmed = confirm_the_stop()
        if confirmed == "stopped":
            print("AbortTest went out and the tester reports no test running: the test is stopped", file=sys.stderr)
            return True
    except RuntimeError as failure:
        print(failure, file=sys.stderr)
    if confirmed == "lost":
        try:
            lib.mezt48_close(vi)
        except RuntimeError as failure:
            print(failure, file=sys.stderr)
        vi = 0
        try:
            handle = ViSession()
            lib.mezt48_InitWithOptions(sys.argv[1].encode(), 0, 0, b"QueryInstrStatus=false", ctypes.byref(handle))
            vi = handle.value
            lib.mezt48_AbortTest(vi)
        except RuntimeError as failure:
            print(failure, file=sys.stderr)
            print("The tester could not be reached: the test may still be running, the voltage on. "
                  "Stop it at the tester before you touch the device.", file=sys.stderr)
            return False
        confirmed = confirm_the_stop()
        if confirmed == "stopped":
            print("AbortTest went out over a new session and the tester reports no test running: "
                  "the test is stopped", file=sys.stderr)
            return False
    print("AbortTest went out, but the tester did not confirm the stop: the test may still be running, "
          "the voltage on. Stop it at the tester before you touch the device.", file=sys.stderr)
    return False


if len(sys.argv) != 2:
    print("usage: hipot.py RESOURCE", file=sys.stderr)
    sys.exit(2)
signal.signal(signal.SIGINT, note_interrupt)
signal.signal(signal.SIGTERM, note_interrupt)
handle = ViSession()
# ID query and reset; the status asked after every exchange, so that a setting the tester
# refuses fails its call rather than leave the old value. A failed open leaves no session
# to ask the tester's errors of, nor to close: its text, and exit status 1.
try:
    lib.mezt48_InitWithOptions(sys.argv[1].encode(), 1, 1, b"QueryInstrStatus=true", ctypes.byref(handle))
except RuntimeError as error:
    sys.exit(str(error))
vi = handle.value
running = False  # from InitTest until the test's end: every way out then stops the test
instrument_error = False  # the failure was "Instrument error detected"
try:
    simulating = ViBoolean()
    lib.mezt48_GetAttributeViBoolean(vi, None, ATTR["MEZT48_ATTR_SIMULATE"], ctypes.byref(simulating))
    if simulating.value:
        sys.exit("the session simulates: a test needs a tester or the emulator")

    # A program with one AC withstanding-voltage step: 1500 V for 3 s, FAIL above 5 mA.
    lib.mezt48_Create(vi, b"HIPOT")
    lib.mezt48_SetAttributeViString(vi, None, ATTR["MEZT48_ATTR_SELECTED"], b"HIPOT")
    lib.mezt48_SetCount(vi, 1)
    lib.mezt48_SetAttributeViInt32(vi, b"Step1", ATTR["MEZT48_ATTR_FUNCTION_MODE2"], ENUM["MelcaroZt48FunctionModeACW"])
    lib.mezt48_SetAttributeViReal64(vi, b"Step1", ATTR["MEZT48_ATTR_VOLTAGE_LEVEL"], 1500.0)
    lib.mezt48_SetAttributeViReal64(vi, b"Step1", ATTR["MEZT48_ATTR_VOLTAGE_TIME2"], 3.0)
    lib.mezt48_SetAttributeViReal64(vi, b"Step1", ATTR["MEZT48_ATTR_JUDGEMENT_CURRENT_UPPER"], 5e-3)
    lib.mezt48_Save(vi)

    # Run the selected program at once, then wait until the OPERation:TESTing
    # condition register shows no test state (at most 33 s). An interrupt aborts it.
    lib.mezt48_SetAttributeViInt32(vi, None, ATTR["MEZT48_ATTR_FUNCTION_MODE"], ENUM["MelcaroZt48FunctionModeProgram"])
    lib.mezt48_SetAttributeViInt32(vi, None, ATTR["MEZT48_ATTR_TRIGGER_TEST_SOURCE"],
                                   ENUM["MelcaroZt48TriggerTestSourceImmediate"])
    if interrupted:
        print("Interrupted (%s) before the test started: no test ran" % signal.Signals(interrupted).name)
        sys.exit(3)
    running = True  # from here on: a failed InitTest may have started the test
    lib.mezt48_InitTest(vi)
    deadline = time.monotonic() + 33
    condition = ViInt32()
    stopped = False  # by the program, at an interrupt
    while True:
        lib.mezt48_GetAttributeViInt32(vi, None, ATTR["MEZT48_ATTR_CONDITION_REGISTER3"], ctypes.byref(condition))
        if condition.value == 0:
            break
        if interrupted:
            if not stop_the_test():
                sys.exit(1)
            stopped = True
            break
        if time.monotonic() > deadline:
            raise RuntimeError("the test did not end in time")
        time.sleep(0.1)
    running = False

    # The judgement and the measured values of the last step. No judgement (""): the
    # test was stopped before its end (an abort, a reset, the tester's STOP key), and
    # the device is neither passed nor failed.
    judgement = ctypes.create_string_buffer(256)
    lib.mezt48_GetAttributeViString(vi, None, ATTR["MEZT48_ATTR_RESULT"], len(judgement), judgement)
    volts, amperes = ViReal64(), ViReal64()
    lib.mezt48_Fetch(vi, ENUM["MelcaroZt48MeasurementTypeVolatage"], ctypes.byref(volts))
    lib.mezt48_Fetch(vi, ENUM["MelcaroZt48MeasurementTypeCurrent"], ctypes.byref(amperes))
    print("Judgement: %s" % (judgement.value.decode() or "none (the test was stopped before its end)"))
    print("Voltage:   %.1f V" % volts.value)
    print("Current:   %.3f mA" % (amperes.value * 1e3))
    if not judgement.value:
        if stopped:
            print("The test was stopped by the interrupt (%s)" % signal.Signals(interrupted).name)
        sys.exit(3)
except RuntimeError as error:
    # A failed call, or the test's time-out: its text, and exit status 1.
    print(error, file=sys.stderr)
    instrument_error = isinstance(error, InstrumentError)
    sys.exit(1)
finally:
    # Every way out, an exception of any kind and sys.exit included: while the test runs,
    # the test stopped first (the voltage off); after "Instrument error detected" the
    # tester's own errors, its error queue read until it is empty, before the session closes
    # (the next Initialize clears it); the session closed.
    if running:
        stop_the_test()
    if instrument_error and vi:
        code, message = ViInt32(), ctypes.create_string_buffer(256)
        try:
            for _ in range(10):
                lib.mezt48_error_query(vi, ctypes.byref(code), message)
                if code.value == 0:
                    break
                print("Instrument error %d: %s" % (code.value, message.value.decode()), file=sys.stderr)
        except RuntimeError as failure:
            print(failure, file=sys.stderr)
    if vi:
        lib.mezt48_close(vi)
