# SPDX-License-Identifier: MIT
"""The caller's side of the door's link for the end-to-end tests: a terminal (pyte, code page 437)
on a socket, a pty master or a pipe, plus the pieces the link tests share.

    a, b = socket.socketpair()
    with door.Door(cwd=d, link=f"socket:{a.fileno()}", pass_fds=(a.fileno(),)) as p:
        a.close()
        caller = Caller(b)
        caller.wait_for("Press A Key!")
"""

import os
import select
import socket
import subprocess
import time

import pyte

import door

TIMEOUT = door.DEFAULT_TIMEOUT
HUNG_UP = "User Hung up!  Returning to BBS!"


def remote_door_dir(tmp_path, files=None, door_sys=None):
    """A door directory for a remote caller: AD.CFG asks for DOOR.SYS; the example remote drop file
    (COM1, 38400, Jane Caller, 60 minutes, ANSI) or `door_sys` in its place."""
    d = door.make_door_dir(tmp_path, cfg=["Orbax Hall BBS", "Ned Vortan", "DOOR.SYS", "0"], drop="remote",
                           files=files)
    if door_sys is not None:
        (d / "DOOR.SYS").write_bytes(door_sys)
    return d


def door_sys(name="Jane Caller", com="COM1:", rate="38400", minutes=60):
    values = [com, rate, "8", "1", rate, "Y", "Y", "Y", "Y", name, "Veltronia, ZZ", "555 555-0123",
              "555 555-0124", "", "100", "12", "01/15/94", str(minutes * 60), str(minutes), "GR"]
    return door.crlf(values)


class TelnetView:
    """Takes telnet commands out of received bytes, as a telnet client does before showing them."""

    def __init__(self):
        self.rest = b""
        self.sub = False

    def feed(self, data):
        buf = self.rest + data
        out = bytearray()
        i = 0
        while i < len(buf):
            b = buf[i]
            if self.sub:
                if b == 255:
                    if i + 1 >= len(buf):
                        break
                    if buf[i + 1] == 240:
                        self.sub = False
                    i += 2
                else:
                    i += 1
                continue
            if b != 255:
                out.append(b)
                i += 1
                continue
            if i + 1 >= len(buf):
                break
            c = buf[i + 1]
            if c == 255:
                out.append(255)
                i += 2
            elif 251 <= c <= 254:
                if i + 2 >= len(buf):
                    break
                i += 3
            elif c == 250:
                self.sub = True
                i += 2
            else:
                i += 2
        self.rest = bytes(buf[i:])
        return bytes(out)


class Caller:
    """The caller's terminal. `conn`: a socket, or a file descriptor (pty master, pipe). With
    telnet=True the screen is fed as a telnet client shows it; `raw` keeps the bytes as they came,
    `shown` what the screen got."""

    def __init__(self, conn, rows=25, cols=80, telnet=False, sysop=None):
        self.conn = conn
        # The sysop's terminal (a door.Door) is read at the same time, so the door never blocks
        # painting it while the caller is being read.
        self.sysop = sysop
        self.fd = conn if isinstance(conn, int) else conn.fileno()
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.Stream(self.screen)
        self.raw = bytearray()
        self.shown = bytearray()
        self.view = TelnetView() if telnet else None
        self.eof = False

    def pump(self, timeout=0.05):
        """Reads what came within timeout; False once the link is closed."""
        if self.eof:
            return False
        fds = [self.fd] + ([self.sysop.master] if self.sysop else [])
        ready = select.select(fds, [], [], timeout)[0]
        if self.sysop and self.sysop.master in ready:
            self.sysop.pump(0)
        if self.fd not in ready:
            return True
        try:
            data = os.read(self.fd, 1 << 16)
        except OSError:
            data = b""
        if not data:
            self.eof = True
            return False
        self.raw += data
        if self.view:
            data = self.view.feed(data)
        self.shown += data
        self.stream.feed(data.decode("cp437"))
        return True

    def text(self):
        return "\n".join(line.rstrip() for line in self.screen.display)

    def settle(self, quiet=0.15, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.sysop:
                self.sysop.pump(0)
            if not select.select([self.fd], [], [], quiet)[0] or not self.pump(0):
                return self
        return self

    def wait_for(self, text, timeout=TIMEOUT):
        """Waits until `text` (a string, or a test of the screen's text) is on the caller's screen."""
        test = text if callable(text) else (lambda s: text in s)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if test(self.text()):
                return self.settle()
            if not self.pump(0.05):
                break
        if test(self.text()):
            return self
        raise AssertionError(f"caller waited for {text!r}; screen:\n{self.text()}")

    def wait_bytes(self, needle, timeout=TIMEOUT):
        """Waits until `needle` is among the bytes shown."""
        deadline = time.monotonic() + timeout
        while needle not in self.shown and time.monotonic() < deadline:
            if not self.pump(0.05):
                break
        assert needle in self.shown, f"caller never got {needle!r}"
        return self

    def read_until_closed(self, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.pump(0.05):
            pass
        return self.eof

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("cp437")
        os.write(self.fd, data)
        return self

    def close(self):
        try:
            if isinstance(self.conn, int):
                os.close(self.conn)
            else:
                self.conn.close()
        except OSError:
            pass


def choose_ad(caller, ad="1"):
    """From the credits to the menu, and the ad chosen."""
    caller.wait_for("Press A Key!")
    caller.send("x")
    caller.wait_for("Your choice")
    caller.send(ad + "\r")


def leave(caller):
    """From the key wait after an ad, back to the menu and out past the thanks screen."""
    caller.send("x")
    caller.wait_for("Your choice")
    caller.send("Q\r")
    caller.wait_for("Press Any Key For Orbax Hall BBS")
    caller.send("x")


def walk(caller, ad="1", ad_text="Rex Corroder"):
    """Credits, the menu, one ad and quit, as the caller sees them."""
    caller.wait_for("Press A Key!")
    assert "ThE BlOrNy AnSi Ad DoOr 1.0" in caller.text()
    caller.send("x")
    caller.wait_for("Your choice")
    assert "The Rusty Modem BBS" in caller.text(), caller.text()
    caller.send(ad + "\r")
    caller.wait_for(lambda s: ad_text in s and "Press Any Key" in s)
    caller.send("x")
    caller.wait_for("Your choice")
    caller.send("Q\r")
    caller.wait_for("Press Any Key For Orbax Hall BBS")
    assert "Thanks For Using The Blorny Ansi Ad Door" in caller.text()
    caller.send("x")


def process_group_gone(pgid, timeout=5):
    """True once no process of the group (the door and anything it started) is left."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            os.killpg(pgid, 0)
        except ProcessLookupError:
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect_retry(port, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=1)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


class StdioDoor:
    """adshow as most Linux boards start it: the caller's pty (or pipes) as standard input and
    output, its own session with that pty as controlling terminal, standard error the board's log."""

    def __init__(self, cwd, stdin, stdout, args=(), env=None, controlling=True, log_path=None):
        e = dict(os.environ)
        e.setdefault("TERM", "xterm-256color")
        e["ADSHOW_LINK"] = "stdio"
        e.update(env or {})
        self.log_path = log_path or os.path.join(str(cwd), "stderr.log")
        self.log = open(self.log_path, "wb")
        import fcntl
        import termios

        self.proc = subprocess.Popen(
            [str(door.binary()), *args], cwd=cwd, env=e, stdin=stdin, stdout=stdout, stderr=self.log,
            start_new_session=True,
            preexec_fn=(lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0)) if controlling else None,
            close_fds=True)

    def logged(self):
        self.log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_exit(self, timeout=TIMEOUT):
        return self.proc.wait(timeout=timeout)

    def close(self):
        door.kill_door(self.proc)
        self.log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
