# SPDX-License-Identifier: MIT
"""The per-node monitor: a door started by a test "board" with its caller on a socket pair as
standard input/output (so the door's own console is headless), and admon on a pseudo-terminal
watching that door, chatting with the caller, detaching, being killed, and being refused."""

import contextlib
import ctypes
import os
import pathlib
import random
import re
import select
import signal
import socket
import stat
import struct
import subprocess
import threading
import time

import pyte
import pytest

import corpus
import door
import unprivileged

TIMEOUT = door.DEFAULT_TIMEOUT

# Frames of the monitor protocol (platform/monitor_protocol.h).
HELLO, REFUSED, INFO, CELLS, CURSOR, BELL, SYNC, BYE = 1, 2, 3, 4, 5, 6, 7, 8
CLIENT_HELLO, KEYS = 0x41, 0x42

ALT_C = b"\x1bc"
DETACH = b"\x1d"  # Ctrl-]


def cp437_glyphs():
    """The door's own CP437 table, read from its header, so cells compare with what admon shows."""
    text = (door.SOURCE_DIR / "door" / "cp437.h").read_text()
    body = text[text.index("cp437_unicode[256]"):]
    body = body[body.index("{") + 1:body.index("};")]
    body = re.sub(r"//[^\n]*", "", body)
    points = [int(v, 16) for v in re.findall(r"0x([0-9A-Fa-f]+)", body)]
    assert len(points) == 256
    return [chr(p) for p in points]


GLYPH = cp437_glyphs()
# PC colour (0-7) as the name pyte gives the ANSI colour the view sends.
PC_COLOUR = ["black", "blue", "green", "cyan", "red", "magenta", "brown", "white"]


# ---- the board's side: a door whose caller is on a socket pair ----------------------------------

class CallerDoor:
    """adshow with ADSHOW_LINK=stdio, its standard input and output one end of a socket pair; the
    test is the caller on the other end, with a pyte screen of what the caller's terminal shows."""

    def __init__(self, cwd, mon_dir, args=(), env=None, log=None):
        self.sock, theirs = socket.socketpair()
        e = dict(os.environ)
        e.update({"ADSHOW_LINK": "stdio", "ADSHOW_MONITOR": str(mon_dir), "TERM": "xterm"})
        e.update(env or {})
        self.log_path = pathlib.Path(log or (pathlib.Path(cwd) / "stderr.log"))
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([str(door.binary("adshow")), *args], cwd=cwd, env=e,
                                     stdin=theirs, stdout=theirs, stderr=self.log,
                                     start_new_session=True, close_fds=True)
        theirs.close()
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = bytearray()

    def pump(self, timeout=0.05):
        if not select.select([self.sock], [], [], timeout)[0]:
            return True
        try:
            data = self.sock.recv(1 << 20)
        except OSError:
            return False
        if not data:
            return False
        self.raw += data
        self.stream.feed(data)
        return True

    def text(self):
        return "\n".join(line.rstrip() for line in self.screen.display)

    def wait_for(self, text, timeout=TIMEOUT):
        test = text if callable(text) else (lambda s: text in s)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if test(self.text()):
                return self
            if not self.pump(0.05) and self.proc.poll() is not None:
                break
        raise AssertionError(f"caller waited for {text!r}; exit {self.proc.poll()}; screen:\n{self.text()}")

    def wait_raw(self, data, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while data not in self.raw and time.monotonic() < deadline:
            if not self.pump(0.05) and self.proc.poll() is not None:
                break
        assert data in self.raw, f"caller never received {data[:60]!r}"

    @contextlib.contextmanager
    def reading(self):
        """Keeps reading what the door sends (in a thread) while the test does something else."""
        stop = threading.Event()
        t = threading.Thread(target=lambda: [self.pump(0.02) for _ in iter(stop.is_set, True)])
        t.start()
        try:
            yield self
        finally:
            stop.set()
            t.join()

    def send(self, data):
        self.sock.sendall(data.encode() if isinstance(data, str) else data)

    def wait_exit(self, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.pump(0.02)
            if self.proc.poll() is not None:
                return self.proc.returncode
        raise AssertionError("the door is still running")

    def stderr(self):
        self.log.flush()
        return self.log_path.read_text(errors="replace")

    def close(self):
        door.kill_door(self.proc)
        self.sock.close()
        self.log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


# ---- a tiny monitor client: the door's model as it sends it -------------------------------------

def frame(kind, payload=b""):
    return struct.pack("<BH", kind, len(payload)) + payload


class Monitor:
    def __init__(self, path, mode=1):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(TIMEOUT)
        self.sock.connect(str(path))
        self.buf = b""
        self.cells = [[(" ", 7)] * 80 for _ in range(25)]
        self.cursor = (1, 1)
        kind, payload = self.next()
        assert kind == HELLO, (kind, payload)
        self.sock.sendall(frame(CLIENT_HELLO, bytes([1, mode])))

    def next(self, timeout=TIMEOUT):
        """The next frame, or None at the end of the stream."""
        self.sock.settimeout(timeout)
        while True:
            if len(self.buf) >= 3:
                kind, n = struct.unpack("<BH", self.buf[:3])
                if len(self.buf) >= 3 + n:
                    payload, self.buf = self.buf[3:3 + n], self.buf[3 + n:]
                    self.apply(kind, payload)
                    return kind, payload
            data = self.sock.recv(65536)
            if not data:
                return None
            self.buf += data

    def apply(self, kind, p):
        if kind == CELLS:
            i = (p[0] - 1) * 80 + (p[1] - 1)
            for k in range(2, len(p), 2):
                self.cells[i // 80][i % 80] = (p[k], p[k + 1])
                i += 1
        elif kind == CURSOR:
            self.cursor = (p[0], p[1])

    def screen(self, quiet=0.3):
        """The model once the door has sent nothing for `quiet` seconds after a SYNC."""
        synced = False
        while True:
            try:
                f = self.next(timeout=quiet if synced else TIMEOUT)
            except socket.timeout:
                if synced:
                    return self
                raise
            assert f is not None, "the door closed the monitor"
            synced = synced or f[0] == SYNC

    def close(self):
        self.sock.close()


def info_of(payload):
    node, minutes, flags = struct.unpack("<BhB", payload[:4])
    return node, minutes, flags, payload[4:].decode("cp437")


# ---- helpers --------------------------------------------------------------------------------------

@pytest.fixture
def board(tmp_path):
    """A door directory for a remote caller (DOOR.SYS: Jane Caller, 60 minutes) and a private
    monitor directory."""
    d = door.make_door_dir(tmp_path, cfg=["Orbax Hall BBS", "Ned Vortan", "DOOR.SYS", "0"], drop="remote")
    mon = tmp_path / "mon"
    mon.mkdir(mode=0o700)
    return d, mon


def admon(mon, *args, **kw):
    return door.Door(args=[str(a) for a in args], program="admon", env={"ADSHOW_MONITOR": str(mon)}, **kw)


def wait_until(test, timeout=TIMEOUT, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if test():
            return
        time.sleep(0.02)
    raise AssertionError(f"timed out waiting for {what}")


def caller_at_credits(board, **kw):
    d, mon = board
    c = CallerDoor(d, mon, **kw)
    c.wait_for("Press A Key!")
    wait_until(lambda: (mon / "node1.sock").exists(), what="the monitor socket")
    return c


def cells_of_pyte(screen):
    """(character, attribute) of each cell that pyte shows, in the door's terms."""
    rows = []
    for y in range(25):
        row = []
        for x in range(80):
            ch = screen.buffer[y][x]
            fg = PC_COLOUR.index(ch.fg if ch.fg != "default" else "white") + (8 if ch.bold else 0)
            bg = PC_COLOUR.index(ch.bg if ch.bg != "default" else "black")
            row.append((ch.data, fg | bg << 4))
        rows.append(row)
    return rows


def cells_of_model(m):
    return [[(GLYPH[c], a & 0x7F) for c, a in row] for row in m.cells]


def assert_terminal_restored(p):
    assert p.stty_after() == p.stty_before
    assert not p.screen.cursor.hidden, "cursor left hidden"
    assert b"\x1b[?1049l" in p.raw, "alternate screen not left"


def chat_colours(screen, word):
    """The (fg, bold) pyte shows for the first occurrence of `word` on the caller's screen."""
    for y, line in enumerate(screen.display):
        x = line.find(word)
        if x >= 0:
            return {(screen.buffer[y][x + i].fg, screen.buffer[y][x + i].bold) for i in range(len(word))}
    raise AssertionError(f"{word!r} not on the caller's screen:\n" + "\n".join(screen.display))


# ---- tests ----------------------------------------------------------------------------------------

def test_watch_chat_and_detach(board):
    d, mon = board
    with caller_at_credits(board) as caller, admon(mon, 1) as sysop, admon(mon, 1) as second:
        sysop.wait_for("Press A Key!")
        status = sysop.lines()[24]
        assert "Node #1" in status and "Jane Caller" in status and "ALT-C to Chat" in status
        assert "60 mins" in status

        # admon shows exactly the door's 80x25 cells (status bar included) and its cursor.
        m = Monitor(mon / "node1.sock").screen()
        sysop.settle()
        assert cells_of_pyte(sysop.screen) == cells_of_model(m)
        assert (sysop.screen.cursor.x + 1, sysop.screen.cursor.y + 1) == m.cursor
        m.close()

        # ALT-C from the sysop's keyboard opens the chat; the words reach the caller in light blue.
        sysop.send(ALT_C)
        caller.wait_for("You are now in CHAT, ALT-C quits")
        sysop.send("hello there ")
        caller.wait_for("hello there")
        assert chat_colours(caller.screen, "hello") == {("blue", True)}
        # Keys from a second watcher count as the sysop's too.
        second.send("again")
        caller.wait_for("again")
        assert chat_colours(caller.screen, "again") == {("blue", True)}
        # The caller answers in light red; both sysops see it on the door's screen.
        caller.send("hi sysop")
        caller.wait_for("hi sysop")
        for s in (sysop, second):
            s.wait_for("hi sysop")
        assert chat_colours(caller.screen, "sysop") == {("red", True)}
        # ESC from the caller ends the chat.
        caller.send(b"\x1b")
        caller.wait_for("Chat with ya later..")
        sysop.wait_for("Chat with ya later..")

        # Ctrl-] detaches admon; the door goes on with its caller.
        sysop.send(DETACH)
        assert sysop.wait_exit() == 0
        assert "detached from node 1" in sysop.text()
        assert_terminal_restored(sysop)
        assert caller.proc.poll() is None

        caller.send("x")
        caller.wait_for("Your choice")
        second.wait_for("Your choice")
        caller.send("Q\r")
        caller.wait_for("Press Any Key For Orbax Hall BBS")
        caller.send("x")
        assert caller.wait_exit() == 0
        # The last watcher hears that the door ended; the socket is gone.
        assert second.wait_exit() == 0
        assert "the door has ended (exit code 0)" in second.text()
        assert_terminal_restored(second)
        assert not (mon / "node1.sock").exists()


def test_listing_the_running_doors(board, tmp_path):
    d, mon = board
    # A socket left by a door that was killed: not listed, and the new door on node 1 takes it.
    stale = socket.socket(socket.AF_UNIX)
    stale.bind(str(mon / "node1.sock"))
    stale.close()
    with admon(mon) as empty:
        assert empty.wait_exit() == 0
        assert "No doors are running." in empty.text()

    with caller_at_credits(board) as caller:
        with admon(mon) as listing:
            assert listing.wait_exit() == 0
            lines = listing.text().splitlines()
        assert re.match(r"Node\s+Caller\s+Minutes left\s+Charset\s+Size\s+Terminal", lines[0]), lines
        assert re.match(r"\s*1\s+Jane Caller\s+60\s+cp437\s+-\s+-$", lines[1]), lines
        caller.send(b"\x1bc")  # a caller's ESC c is just keys: no chat, no flag
        m = Monitor(mon / "node1.sock", mode=0)
        kind, payload = m.next()
        assert kind == INFO
        assert info_of(payload) == (1, 60, 0, "Jane Caller")
        assert m.next() is None, "info mode closes after INFO"


def test_monitoring_off_and_a_node_in_use(board, tmp_path):
    d, mon = board
    off = tmp_path / "off"
    with CallerDoor(d, "off", log=tmp_path / "off.log") as caller:
        caller.wait_for("Press A Key!")
        assert not (mon / "node1.sock").exists()
        assert not off.exists()

    with caller_at_credits(board) as first:
        d2 = door.make_door_dir(tmp_path / "two", cfg=["Orbax Hall BBS", "Ned Vortan", "DOOR.SYS", "0"],
                                drop="remote")
        with CallerDoor(d2, mon) as second:
            second.wait_for("Press A Key!")
            wait_until(lambda: "in use by another running door" in second.stderr(), what="the report")
            # The first door keeps its monitor socket, and the second serves its caller all the same.
            assert Monitor(mon / "node1.sock").screen().cells[24][1][0] == ord("N")
            second.send("x")
            second.wait_for("Your choice")
        assert first.proc.poll() is None


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to act as another user")
def test_another_user_is_refused_with_the_reason(board):
    d, mon = board
    with caller_at_credits(board):
        # Plainly another user: the private directory keeps them out, and admon says so.
        master, slave = os.openpty()
        try:
            r = subprocess.run([str(unprivileged.reachable(door.binary("admon"))), "1"],
                               env={**os.environ, "ADSHOW_MONITOR": str(mon)},
                               user=65534, group=65534, extra_groups=[], stdin=slave, stdout=slave,
                               stderr=subprocess.PIPE, text=True, timeout=TIMEOUT)
        finally:
            os.close(slave)
            os.close(master)
        assert r.returncode == 1
        assert "admon:" in r.stderr and ("ermission denied" in r.stderr or "belongs to user 0" in r.stderr), r.stderr

        # A peer that gets past the file system (root's file access kept, effective user 65534) is
        # refused by the door itself, with the reason, and sees nothing of the screen.
        rd, wr = os.pipe()
        pid = os.fork()
        if pid == 0:
            try:
                os.close(rd)
                os.setresgid(65534, 65534, 0)
                os.setresuid(65534, 65534, 0)
                ctypes.CDLL(None, use_errno=True).setfsuid(0)
                s = socket.socket(socket.AF_UNIX)
                s.settimeout(TIMEOUT)
                s.connect(str(mon / "node1.sock"))
                got = b""
                while True:
                    data = s.recv(4096)
                    if not data:
                        break
                    got += data
                os.write(wr, got)
                os._exit(0)
            except BaseException:
                os._exit(3)
        os.close(wr)
        got = b""
        while data := os.read(rd, 4096):
            got += data
        os.close(rd)
        _, status = os.waitpid(pid, 0)
        assert os.WEXITSTATUS(status) == 0
        kind, n = struct.unpack("<BH", got[:3])
        assert kind == REFUSED and len(got) == 3 + n, got
        assert b"user 65534 may not watch this door" in got[3:]


@pytest.mark.parametrize("way_out", ["SIGTERM", "SIGHUP", "SIGINT", "door ends"])
def test_admon_restores_the_terminal_on_every_way_out(board, way_out):
    d, mon = board
    with caller_at_credits(board) as caller, admon(mon, 1) as sysop:
        sysop.wait_for("Press A Key!")
        if way_out == "door ends":
            caller.sock.shutdown(socket.SHUT_RDWR)  # the caller hangs up
            assert caller.wait_exit() == 0
        else:
            sysop.proc.send_signal(getattr(signal, way_out))
        sysop.wait_exit()
        assert_terminal_restored(sysop)
        if way_out != "door ends":
            assert caller.proc.poll() is None
            caller.send("x")
            caller.wait_for("Your choice")


def test_killing_admon_at_any_moment_never_disturbs_the_caller(board):
    d, mon = board
    # An ad long enough to be streaming while the monitors come and go.
    art = b"".join(corpus.shown(p) for p in corpus.require())
    ad = (art * (1 + 2_000_000 // max(1, len(art))))[:2_000_000].replace(b"\x1a", b".")
    (d / "1.ANS").write_bytes(ad)
    rng = random.Random(7)
    with caller_at_credits(board) as caller:
        caller.send("x")
        caller.wait_for("Your choice")
        caller.send("1\r")
        killed = 0
        with caller.reading():
            for i in range(12):
                with admon(mon, 1) as sysop:
                    time.sleep(rng.uniform(0, 0.25))
                    sysop.pump(0)
                    os.kill(sysop.proc.pid, signal.SIGKILL if i % 2 else signal.SIGTERM)
                    sysop.proc.wait(timeout=TIMEOUT)
                    killed += 1
                # Raw clients that vanish in the middle of the screen, unread data and all.
                m = Monitor(mon / "node1.sock")
                m.next()
                m.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                m.close()
            assert b"Press Any Key" not in caller.raw[-4000:], "the ad should still be streaming"
        caller.wait_for("Press Any Key", timeout=120)
        assert ad in caller.raw, "the caller's ad arrived whole and in order"
        assert caller.proc.poll() is None
        caller.send("x")
        caller.wait_for("Your choice")
        assert killed == 12


def test_the_socket_goes_with_the_door(board):
    d, mon = board
    for how in (signal.SIGTERM, signal.SIGHUP):
        with caller_at_credits(board) as caller:
            caller.proc.send_signal(how)
            caller.wait_exit()
            wait_until(lambda: not (mon / "node1.sock").exists(), what="the socket removed")
    # Killed outright, it stays; the next door replaces it.
    with caller_at_credits(board) as caller:
        os.kill(caller.proc.pid, signal.SIGKILL)
        caller.proc.wait()
    assert stat.S_ISSOCK((mon / "node1.sock").lstat().st_mode)
    with caller_at_credits(board) as caller:
        m = Monitor(mon / "node1.sock").screen()
        assert bytes(c for c, _ in m.cells[24][1:8]) == b"Node #1"
