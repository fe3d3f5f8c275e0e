# SPDX-License-Identifier: MIT
"""A remote caller for the end-to-end tests: the board's end of a connect-back link
(ADSHOW_LINK=tcp:127.0.0.1:PORT). The door connects when it opens its port; everything it sends is
kept, in order, and fed to a pyte screen as the caller's terminal would show it.

    caller = SocketCaller()
    with door.Door(cwd=d, link=caller.link) as p:
        caller.accept()
        caller.wait_for("Press A Key!")
        caller.send(b"x")
"""

import re
import socket
import threading
import time

import pyte

ANSI = re.compile(rb"\x1b\[[0-9;]*[A-Za-z]")


class SocketCaller:
    def __init__(self, cols=80, rows=25):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.link = "tcp:127.0.0.1:%d" % self.server.getsockname()[1]
        self.conn = None
        self.received = bytearray()
        self.closed_at = None  # monotonic time at which the door closed the link
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.cond = threading.Condition()

    def accept(self, timeout=15):
        self.server.settimeout(timeout)
        self.conn, _ = self.server.accept()
        self.server.close()
        threading.Thread(target=self._read, daemon=True).start()
        return self

    def _read(self):
        while True:
            try:
                data = self.conn.recv(65536)
            except OSError:
                data = b""
            with self.cond:
                if not data:
                    self.closed_at = time.monotonic()
                    self.cond.notify_all()
                    return
                self.received += data
                self.stream.feed(data)
                self.cond.notify_all()

    def send(self, data):
        self.conn.sendall(data.encode("cp437") if isinstance(data, str) else data)
        return self

    def text(self):
        """What the caller received, colour sequences removed."""
        with self.cond:
            return ANSI.sub(b"", bytes(self.received)).decode("cp437")

    def wait_for(self, text, timeout=15):
        deadline = time.monotonic() + timeout
        with self.cond:
            while text not in ANSI.sub(b"", bytes(self.received)).decode("cp437"):
                left = deadline - time.monotonic()
                if left <= 0 or self.closed_at is not None:
                    raise AssertionError("caller waited for %r; received %r" % (text, bytes(self.received[-400:])))
                self.cond.wait(left)

    def wait_closed(self, timeout=15):
        deadline = time.monotonic() + timeout
        with self.cond:
            while self.closed_at is None:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("the door did not close the caller's link")
                self.cond.wait(left)

    def cells(self, text):
        """The pyte cells of the first place where `text` stands on the caller's screen."""
        with self.cond:
            for y in range(self.screen.lines):
                row = self.screen.buffer[y]
                line = "".join(row[x].data for x in range(self.screen.columns))
                x = line.find(text)
                if x >= 0:
                    return [row[x + i] for i in range(len(text))]
        raise AssertionError("%r not on the caller's screen:\n%s" % (text, "\n".join(self.screen.display)))

    def close(self):
        for s in (self.conn, self.server):
            if s is not None:
                try:
                    s.close()
                except OSError:
                    pass
