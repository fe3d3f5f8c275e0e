# SPDX-License-Identifier: MIT
"""The caller's link end to end: hang-ups and signals at every wait, with the real adshow, its
sysop's terminal on a pseudo-terminal, the caller on a socket (socket:FD) or on standard
input/output (a pty, as most Linux boards run doors)."""

import os
import signal
import socket
import time

import pytest

import door
from linkcaller import HUNG_UP, Caller, StdioDoor, process_group_gone, remote_door_dir

# A hang-up must end the door within 2 s; asserted with a wide margin for slow shared machines
# (and sanitizer builds), the measured time printed.
HANGUP_LIMIT_S = 5.0
BIG_AD_BYTES = 50_000_000


@pytest.fixture(scope="module")
def big_ad(tmp_path_factory):
    """A 50 MB ANSI ad: colour changes and block characters, no Ctrl-Z."""
    path = tmp_path_factory.mktemp("big") / "BIG.ANS"
    row = b"".join(b"\x1b[1;%dm%s" % (31 + i % 7, bytes([0xB0 + i % 3]) * 9) for i in range(8)) + b"\r\n"
    block = row * 4096
    with open(path, "wb") as f:
        while f.tell() < BIG_AD_BYTES:
            f.write(block)
    return path


def remote_dir_with_big_ad(tmp_path, big_ad):
    d = remote_door_dir(tmp_path)
    (d / "1.ANS").unlink()
    (d / "1.ANS").symlink_to(big_ad)
    return d


class SocketSession:
    """A remote session: sysop's terminal on a pty (door.Door), caller on a socket pair."""

    def __init__(self, d):
        a, b = socket.socketpair()
        self.sysop = door.Door(cwd=d, link=f"socket:{a.fileno()}", pass_fds=(a.fileno(),))
        a.close()
        self.caller = Caller(b, sysop=self.sysop)
        self.proc = self.sysop.proc

    def hang_up(self):
        self.caller.close()

    def sysop_key(self, data):
        self.sysop.send(data)

    def hung_up_shown(self):
        self.sysop.wait_for(HUNG_UP)
        return True

    def wait_exit(self, timeout=door.DEFAULT_TIMEOUT):
        return self.sysop.wait_exit(timeout)

    def close(self):
        self.caller.close()
        self.sysop.close()


class StdioSession:
    """A remote session with the caller on the door's standard input/output (a pty that is the
    door's controlling terminal); the sysop's messages go to standard error."""

    def __init__(self, d):
        self.master, slave = os.openpty()
        self.door = StdioDoor(d, slave, slave)
        os.close(slave)
        self.caller = Caller(self.master)
        self.proc = self.door.proc

    def hang_up(self):
        self.caller.close()  # the board's side of the pty goes: EIO and SIGHUP for the door

    def hung_up_shown(self):
        deadline = time.monotonic() + door.DEFAULT_TIMEOUT
        while HUNG_UP not in self.door.logged() and time.monotonic() < deadline:
            time.sleep(0.05)
        assert HUNG_UP in self.door.logged(), self.door.logged()
        return True

    def wait_exit(self, timeout=door.DEFAULT_TIMEOUT):
        return self.door.wait_exit(timeout)

    def close(self):
        self.caller.close()
        self.door.close()


SESSIONS = {"socket": SocketSession, "stdio": StdioSession}


def to_wait(s, where):
    """Walks the caller to `where`."""
    c = s.caller
    c.wait_for("Press A Key!")
    if where == "credits":
        return
    c.send("x")
    c.wait_for("Your choice")
    if where == "menu":
        c.send("1")  # a half-typed answer
        c.wait_for("» 1")
        return
    if where == "chat":
        s.sysop_key(b"\x1bc")  # ALT-C on the sysop's keyboard
        c.wait_for("You are now in CHAT")
        c.send("hello sysop")
        c.wait_for("hello sysop")
        return
    c.send("1\r")
    if where == "mid_file":
        start = len(c.raw)
        while len(c.raw) - start < 2_000_000:
            assert c.pump(1.0), "link closed early"
        return
    c.wait_for(lambda t: "Rex Corroder" in t and "Press Any Key" in t)
    if where == "after_ad":
        return
    c.send("x")
    c.wait_for("Your choice")
    c.send("Q\r")
    c.wait_for("Press Any Key For Orbax Hall BBS")
    assert where == "thanks"


def timed_exit(s):
    t0 = time.monotonic()
    code = s.wait_exit(timeout=30)
    return code, time.monotonic() - t0


def assert_sysop_terminal_restored(p):
    assert p.stty_after() == p.stty_before
    assert not p.screen.cursor.hidden, "cursor left hidden"


HANGUP_CASES = [("socket", "menu"), ("socket", "credits"), ("socket", "after_ad"), ("socket", "mid_file"),
                ("socket", "chat"), ("stdio", "menu"), ("stdio", "credits"), ("stdio", "mid_file")]


@pytest.mark.parametrize("kind,where", HANGUP_CASES)
def test_hangup_ends_the_door_at_once(tmp_path, big_ad, kind, where):
    d = remote_dir_with_big_ad(tmp_path, big_ad) if where == "mid_file" else remote_door_dir(tmp_path)
    s = SESSIONS[kind](d)
    try:
        to_wait(s, where)
        s.hang_up()
        code, took = timed_exit(s)
        print(f"{kind} hang-up at {where}: exit {code} after {took:.3f} s")
        assert code == 0
        assert took < HANGUP_LIMIT_S
        assert s.hung_up_shown()
        assert process_group_gone(s.proc.pid)
        if kind == "socket":
            assert_sysop_terminal_restored(s.sysop)
    finally:
        s.close()


SIGNAL_CODES = {signal.SIGTERM: 255, signal.SIGINT: 255, signal.SIGHUP: 0}
WAITS = ["credits", "menu", "after_ad", "chat", "thanks", "mid_file"]


@pytest.mark.parametrize("where", WAITS)
@pytest.mark.parametrize("sig", list(SIGNAL_CODES), ids=lambda s: signal.Signals(s).name)
def test_signals_at_every_wait(tmp_path, big_ad, where, sig):
    d = remote_dir_with_big_ad(tmp_path, big_ad) if where == "mid_file" else remote_door_dir(tmp_path)
    s = SocketSession(d)
    try:
        to_wait(s, where)
        os.kill(s.proc.pid, sig)
        t0 = time.monotonic()
        closed = s.caller.read_until_closed(timeout=30)  # the caller keeps reading to the end
        code = s.wait_exit(timeout=30)
        took = time.monotonic() - t0
        print(f"{signal.Signals(sig).name} at {where}: exit {code} after {took:.3f} s")
        assert code == SIGNAL_CODES[sig]
        assert took < HANGUP_LIMIT_S
        assert process_group_gone(s.proc.pid)
        assert_sysop_terminal_restored(s.sysop)
        if sig == signal.SIGHUP:
            assert s.hung_up_shown()
        else:
            # The exit handler ran: the caller's colours were reset and the port released.
            assert closed, "the link stays open"
            tail = bytes(s.caller.raw[-64:])
            assert tail.endswith(b"\x1b[0m"), tail
    finally:
        s.close()


def test_cooked_pty_with_echo_sees_each_key_once(tmp_path):
    """A board that leaves the caller's pty cooked with echo on: the door's raw mode means the
    caller sees the door's echo only, and the pty gets its modes back at the end."""
    d = remote_door_dir(tmp_path)
    master, slave = os.openpty()
    before = door.stty_state(slave)
    assert " echo " in f" {before} " and " icanon " in f" {before} "
    with StdioDoor(d, slave, slave) as p:
        caller = Caller(master)
        caller.wait_for("Press A Key!")
        caller.send("x")
        caller.wait_for("Your choice")
        mark = len(caller.raw)
        caller.send("2")
        caller.wait_for("» 2")
        caller.settle(0.3)
        echoed = bytes(caller.raw[mark:])
        assert echoed.count(b"2") == 1, echoed
        assert "» 22" not in caller.text()
        caller.send("\r")  # CR arrives as CR, not turned into LF by the line discipline
        caller.wait_for(lambda t: "Forgemaster" in t or "Press Any Key" in t)
        caller.send("x")
        caller.wait_for("Your choice")
        caller.send("q\r")
        caller.wait_for("Press Any Key For Orbax Hall BBS")
        caller.send("x")
        assert p.wait_exit() == 0
        assert door.stty_state(slave) == before, "the caller's pty is left as the board had it"
    os.close(slave)
    os.close(master)


def test_stdio_pipes_pass_bytes_and_log_on_stderr(tmp_path):
    """A board that pipes the caller: nothing but the caller's bytes on standard output, the end
    of input is a hang-up, the sysop's message on standard error."""
    d = remote_door_dir(tmp_path)
    in_r, in_w = os.pipe()
    out_r, out_w = os.pipe()
    with StdioDoor(d, in_r, out_w, controlling=False) as p:
        os.close(in_r)
        os.close(out_w)
        caller = Caller(out_r)
        caller.wait_for("Press A Key!")
        os.write(in_w, b"x")
        caller.wait_for("Your choice")
        os.close(in_w)
        assert p.wait_exit() == 0
        caller.read_until_closed()
        assert HUNG_UP in p.logged()
        assert HUNG_UP.encode() not in caller.raw, "the sysop's message never goes to the caller"
    os.close(out_r)


@pytest.mark.parametrize("value,why", [
    ("socket:", "socket:"),
    ("carrier-pigeon:1", "use stdio"),
    ("socket:77", "descriptor 77 is not open"),
])
def test_bad_or_missing_link_is_the_startup_error_with_a_reason(tmp_path, value, why):
    d = remote_door_dir(tmp_path)
    with door.Door(cwd=d, link=value) as p:
        p.wait_for("You need a FOSSIL DRIVER to run this DOOR!")
        p.wait_exit()
        assert p.returncode == 1
        shown = p.raw.decode("utf-8", "replace")
        assert why in shown, shown[-2000:]
        assert_sysop_terminal_restored(p)
