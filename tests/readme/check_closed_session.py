"""check() of a Python program (examples/hipot.py) after a call on a closed session.

The program's definitions (all before its first use of sys.argv) are run as
they stand; then a simulated session is opened and closed, and a call on it
must raise with the text that the call left on session 0:
"mezt48_GetAttributeViBoolean failed (0xBFFA1190): Invalid session handle:
the session was closed (mezt48_close), and a closed session's handle is never
valid again."

  python3 check_closed_session.py BLOCK.py
"""
import ctypes
import sys

path = sys.argv[1]
with open(path) as f:
    definitions, found, _ = f.read().partition("\nif len(sys.argv)")
if not found:
    sys.exit(path + ": no line 'if len(sys.argv)' after the definitions")
program = {"__name__": "readme_program"}
exec(compile(definitions, path, "exec"), program)
lib, ViSession, ViBoolean, ATTR = program["lib"], program["ViSession"], program["ViBoolean"], program["ATTR"]

handle = ViSession()
lib.mezt48_InitWithOptions(b"TCPIP::192.168.1.20::5025::SOCKET", 0, 0, b"Simulate=true", ctypes.byref(handle))
vi = handle.value
lib.mezt48_close(vi)
expected = ("mezt48_GetAttributeViBoolean failed (0xBFFA1190): Invalid session handle: the session was closed "
            "(mezt48_close), and a closed session's handle is never valid again.")
try:
    lib.mezt48_GetAttributeViBoolean(vi, None, ATTR["MEZT48_ATTR_SIMULATE"], ctypes.byref(ViBoolean()))
except RuntimeError as error:
    if str(error) != expected:
        sys.exit("raised %r, not %r" % (str(error), expected))
else:
    sys.exit("a call on a closed session did not raise")
print("check() after a call on a closed session: " + expected)
