#!/usr/bin/python3
"""R1 through pyvisa with the pyvisa-py backend, for bench_source.

    pyvisa_query.py RESOURCE

Opens RESOURCE (the emulator's socket) with the line feed as read and write
termination, sets the voltage to 1500 and prints "ready". Then, for each
line N read from stdin, sends "VOLT?" N times, reads each reply as a number
(which must be 1500) and prints the nanoseconds the N queries took. Exits
with 3 and a message on stderr when pyvisa or its pyvisa-py backend is
missing (Debian package python3-pyvisa-py).
"""
import sys
import time

try:
    import pyvisa
    import pyvisa_py  # noqa: F401  (the "@py" backend)
except ImportError as e:
    print(f"pyvisa-py is not installed ({e}); Debian package python3-pyvisa-py", file=sys.stderr)
    sys.exit(3)


def main():
    rm = pyvisa.ResourceManager("@py")
    inst = rm.open_resource(sys.argv[1], read_termination="\n", write_termination="\n", timeout=10000)
    inst.write("VOLT 1500")
    inst.query("*OPC?")
    print("ready", flush=True)
    for line in sys.stdin:
        count = int(line)
        start = time.perf_counter_ns()
        for _ in range(count):
            if float(inst.query("VOLT?")) != 1500:
                print("unexpected reply", file=sys.stderr)
                sys.exit(1)
        print(time.perf_counter_ns() - start, flush=True)
    inst.close()
    rm.close()


main()
