"""A proxy between a program and the instrument emulator's raw socket that
loses the command that stops a test, "ABOR:TEST", on its way, as a line
may: the program has sent it, and the tester never gets it; or that lets
it pass and loses the connection after it.

  python3 abort_proxy.py PORT MODE LOG

It listens on a free loopback port, prints "PORT <n>" as its first line,
and passes each connection made to it on to the emulator at loopback port
PORT, whole lines from the program and everything back. It acts on what
it receives, never after a time:

- MODE reset: the first line "ABOR:TEST" is dropped, and the connection
  it came on is reset at once (the peer reads "connection reset") and its
  connection to the emulator closed, which tests on: the stop left the
  program and was lost with the connection. Later lines and connections
  pass.
- MODE close: as MODE reset, but the connection is closed in order (a
  FIN, as a tester that closes its end does): the peer reads the end of
  the stream. The proxy keeps its end open and reads nothing more from
  it, so that what the program still sends there meets no reset.
- MODE reset-each: as MODE reset for every line "ABOR:TEST", on every
  connection: the stop is lost again over a new session.
- MODE lose: every line "ABOR:TEST" is dropped, and the connection stays:
  the tester tests on and answers as before.
- MODE reset-result: "ABOR:TEST" passes, and the first line "RES?" (the
  read of the judgement) behind it is dropped and the connection it came
  on reset at once: the stop reached the tester, and the connection is
  lost after the program read that no test runs. Later lines and
  connections pass.

Each line dropped writes a line to LOG ("dropped ABOR:TEST", "dropped
RES?", and "reset the connection" or "closed the connection" behind it
where the connection goes). It runs until it is killed.
"""
import selectors
import socket
import struct
import sys

ABORT = b"ABOR:TEST"
RESULT = b"RES?"


def main():
    modes = ("reset", "close", "reset-each", "lose", "reset-result")
    if len(sys.argv) != 4 or sys.argv[2] not in modes:
        sys.exit("usage: abort_proxy.py PORT %s LOG" % "|".join(modes))
    target, mode, log_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    log = open(log_path, "a", buffering=1)
    listener = socket.create_server(("127.0.0.1", 0))
    print("PORT %d" % listener.getsockname()[1], flush=True)
    selector = selectors.DefaultSelector()
    selector.register(listener, selectors.EVENT_READ)
    # For each socket its peer, and for a program's socket the start of a
    # line not yet whole (None for the emulator's side).
    peer, partial = {}, {}
    armed = True  # MODES reset, close and reset-result: no connection ended yet
    aborted = False  # MODE reset-result: an "ABOR:TEST" has passed
    # The program's ends that MODE close closed in order, kept open.
    half_closed = []

    def drop(sock, keep=False):
        other = peer.pop(sock)
        del peer[other]
        for s in (sock, other):
            del partial[s]
            selector.unregister(s)
            if s is sock and keep:
                half_closed.append(s)
            else:
                s.close()

    while True:
        for key, _ in selector.select():
            sock = key.fileobj
            if sock is listener:
                program, _ = listener.accept()
                emulator = socket.create_connection(("127.0.0.1", target))
                peer[program], peer[emulator] = emulator, program
                partial[program], partial[emulator] = b"", None
                selector.register(program, selectors.EVENT_READ)
                selector.register(emulator, selectors.EVENT_READ)
                continue
            if sock not in peer:
                continue  # dropped with its peer in this round
            try:
                data = sock.recv(65536)
                if not data:
                    drop(sock)
                    continue
                if partial[sock] is None:
                    peer[sock].sendall(data)
                    continue
                lines = (partial[sock] + data).split(b"\n")
                partial[sock] = lines.pop()
                passed, end = [], None
                for line in lines:
                    text = line.rstrip(b"\r")
                    if mode == "reset-result":
                        aborted = aborted or text == ABORT
                        lost = armed and aborted and text == RESULT
                    else:
                        lost = text == ABORT and (armed or mode in ("reset-each", "lose"))
                    if not lost:
                        passed.append(line + b"\n")
                        continue
                    log.write("dropped %s\n" % text.decode())
                    if mode != "lose":
                        armed, end = False, "close" if mode == "close" else "reset"
                        break
                if passed:
                    peer[sock].sendall(b"".join(passed))
                if end == "close":
                    sock.shutdown(socket.SHUT_WR)
                    log.write("closed the connection\n")
                    drop(sock, keep=True)
                elif end:
                    # A linger of 0 s: close() resets the connection.
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    log.write("reset the connection\n")
                    drop(sock)
            except OSError:  # a side reset or gone: both go
                if sock in peer:
                    drop(sock)


if __name__ == "__main__":
    main()
