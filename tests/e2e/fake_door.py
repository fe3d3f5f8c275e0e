# SPDX-License-Identifier: MIT
"""A fake door for the admon tests: makes a socket folder (mode 0700) and listens on node1.sock
there as a door would, but says what the test wants; it records every connection and every byte it
receives in <folder>/received.log.

    python3 fake_door.py FOLDER refuse|hello|stuck [TEXT]

refuse: REFUSED with TEXT (escape sequences included) to every monitor. hello: HELLO, then INFO
with TEXT as the caller's name. stuck: a queue of one that is never accepted from. Prints "ready"
once it listens.
"""

import os
import socket
import struct
import sys

HELLO, REFUSED, INFO = 1, 2, 3


def frame(kind, payload=b""):
    return bytes([kind]) + struct.pack("<H", len(payload)) + payload


def main():
    folder, mode = sys.argv[1], sys.argv[2]
    text = sys.argv[3].encode("latin-1") if len(sys.argv) > 3 else b""
    os.makedirs(folder, mode=0o700, exist_ok=True)
    os.chmod(folder, 0o700)
    log = open(os.path.join(folder, "received.log"), "ab", buffering=0)
    path = os.path.join(folder, "node1.sock")
    if os.path.exists(path):
        os.unlink(path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(0 if mode == "stuck" else 8)
    print("ready", flush=True)
    if mode == "stuck":
        while True:
            os.pause() if hasattr(os, "pause") else None
    while True:
        conn, _ = server.accept()
        log.write(b"connected\n")
        if mode == "refuse":
            conn.sendall(frame(REFUSED, text))
        else:
            conn.sendall(frame(HELLO, bytes([1, 1, 80, 25])))
        conn.settimeout(2)
        try:
            data = conn.recv(4096)
            log.write(b"received " + data.hex().encode() + b"\n")
            if mode == "hello" and data:
                conn.sendall(frame(INFO, bytes([1, 42, 0, 0]) + text))
                conn.recv(4096)
        except OSError:
            pass
        conn.close()


if __name__ == "__main__":
    main()
