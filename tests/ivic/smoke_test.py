"""Smoke test of the C interface from Python through ctypes: opens a
simulated session, reads an inherent attribute and closes it.

Usage: smoke_test.py PATH/TO/libmezt48.so"""
import ctypes
import os
import sys
import tempfile

ViStatus = ctypes.c_int32
ViSession = ctypes.c_uint32
ViBoolean = ctypes.c_uint16

ATTR_SIMULATE = 1050005
ATTR_SPECIFIC_DRIVER_PREFIX = 1050302


def main():
    lib = ctypes.CDLL(sys.argv[1])
    for name in ("mezt48_InitWithOptions", "mezt48_close", "mezt48_GetAttributeViBoolean",
                 "mezt48_GetAttributeViString", "mezt48_GetError"):
        getattr(lib, name).restype = ViStatus
    lib.mezt48_InitWithOptions.argtypes = [ctypes.c_char_p, ViBoolean, ViBoolean, ctypes.c_char_p,
                                           ctypes.POINTER(ViSession)]
    lib.mezt48_close.argtypes = [ViSession]
    lib.mezt48_GetAttributeViBoolean.argtypes = [ViSession, ctypes.c_char_p, ctypes.c_uint32,
                                                 ctypes.POINTER(ViBoolean)]
    lib.mezt48_GetAttributeViString.argtypes = [ViSession, ctypes.c_char_p, ctypes.c_uint32, ctypes.c_int32,
                                                ctypes.c_char_p]
    lib.mezt48_GetError.argtypes = [ViSession, ctypes.POINTER(ViStatus), ctypes.c_int32, ctypes.c_char_p]

    def error_record(vi):
        code = ViStatus(0)
        text = ctypes.create_string_buffer(1024)
        lib.mezt48_GetError(vi, ctypes.byref(code), len(text), text)
        return code.value, text.value.decode()

    def error_text(vi):
        code, text = error_record(vi)
        return "0x%08X %s" % (code & 0xFFFFFFFF, text)

    vi = ViSession(0)
    status = lib.mezt48_InitWithOptions(b"TCPIP::localhost::5025::SOCKET", 0, 0, b"Simulate=true", ctypes.byref(vi))
    assert status == 0, "mezt48_InitWithOptions: " + error_text(0)
    assert vi.value != 0

    simulate = ViBoolean(0)
    status = lib.mezt48_GetAttributeViBoolean(vi, None, ATTR_SIMULATE, ctypes.byref(simulate))
    assert status == 0, "Simulate: " + error_text(vi)
    assert simulate.value == 1

    prefix = ctypes.create_string_buffer(16)
    assert lib.mezt48_GetAttributeViString(vi, None, ATTR_SPECIFIC_DRIVER_PREFIX, len(prefix), prefix) == 0
    assert prefix.value == b"mezt48"

    assert lib.mezt48_close(vi) == 0, "mezt48_close: " + error_text(0)
    print("smoke test passed")
    return 0


if __name__ == "__main__":
    # An empty registry of our own, removed again: the library registers its
    # class itself.
    with tempfile.TemporaryDirectory(prefix="mezt48-registry-") as registry:
        os.environ["MEZT48_REGISTRY_DIR"] = registry
        code = main()
    sys.exit(code)
