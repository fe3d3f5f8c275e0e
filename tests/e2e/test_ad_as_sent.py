# SPDX-License-Identifier: MIT
"""The local screen draws an ad after it has gone to the caller. What it draws, what admon shows and
what the door answers to a position query are what the caller was sent, even when the file changes
meanwhile; and a caller who hangs up in the middle of a huge ad ends the door at once, with no
drawing of everything that was sent but not yet drawn."""

import contextlib
import os
import re
import socket
import threading
import time

import pytest

import door
from linkcaller import Caller, choose_ad, leave, remote_door_dir
from test_monitor import admon, wait_until

# The door ends within about 0.1 s of a hang-up; asserted with a margin for loaded machines and
# sanitizer builds (the figure is printed).
HANGUP_END_LIMIT_S = 2.0

ANSWER = re.compile(rb"\x1b\[(\d+);(\d+)R")


# Writers of a held ad wait at most this long for the door to let go (the kernel's own limit, the
# lease-break-time, is 45 s); the figure is printed.
LET_GO_LIMIT_S = 5.0


def rows(screen, n=24):
    """The text of the first n rows (row 25 is the door's status bar, which the caller never gets)."""
    return [line.rstrip() for line in screen.display[:n]]


def door_socket(blocking):
    """The door's end and the caller's of a socket pair. The door sends an ad from the file itself
    (holding the file with a read lease) on a socket that does not block; on one that blocks, through
    its own copy."""
    a, b = socket.socketpair()
    a.setblocking(blocking)
    return a, b


def holds_lease(pid):
    """Whether process `pid` holds a lease (/proc/locks: "1: LEASE ACTIVE READ pid ...")."""
    with open("/proc/locks") as f:
        return any(w[1] == "LEASE" and w[4] == str(pid) for w in (line.split() for line in f) if len(w) > 4)


# How the ad reaches the caller: copied through the door (someone has the ad open for writing
# when it starts, so it cannot be held), or from the held file itself, on the board's socket (which
# blocks) and on one that does not.
WAYS = pytest.mark.parametrize("blocking,kept_open", [(True, True), (True, False), (False, False)],
                               ids=["copied", "from_file", "from_file_nonblocking"])


def writer_if(kept_open, path):
    """A writer that has the ad open from before the door shows it (or none)."""
    return open(path, "r+b") if kept_open else contextlib.nullcontext()


@WAYS
def test_an_ad_rewritten_while_the_link_is_full_shows_what_the_caller_got(tmp_path, blocking, kept_open):
    # A query, the move that decides where the cursor is, 3 MB that only change colours, and a
    # query after them: its answer depends on the move alone, sent long before it. (The first
    # answer goes after the first 255 bytes: the padding puts that between two colour changes.)
    ad = b"\x1b[6n\x1b[5;10H\x1b[0m" + b"\x1b[1;31m\x1b[37m" * 250_000 + b"\x1b[6nHERE\x1b[20;1H"
    d = remote_door_dir(tmp_path, files={"1.ANS": ad})
    mon = tmp_path / "mon"
    mon.mkdir(mode=0o700)
    a, b = door_socket(blocking)
    with writer_if(kept_open, d / "1.ANS") as early, \
            door.Door(cwd=d, link=f"socket:{a.fileno()}", pass_fds=(a.fileno(),),
                      env={"ADSHOW_MONITOR": str(mon)}) as sysop:
        a.close()
        c = Caller(b, sysop=sysop)
        choose_ad(c)
        start = len(c.raw)
        while len(c.raw) - start < 1_500_000:  # well past the move, at full speed
            assert c.pump(1.0), "link closed early"
        # The caller stops reading: the link fills and the door waits to send. Meanwhile the ad is
        # rewritten in place, the same size, its move now elsewhere.
        time.sleep(0.5)
        sysop.pump(0)
        assert holds_lease(sysop.proc.pid) == (not kept_open)
        opening = time.monotonic()
        with (contextlib.nullcontext(early) if kept_open else open(d / "1.ANS", "r+b")) as f:
            # A held ad: the door is told that the writer waits, keeps what is undrawn elsewhere
            # and lets go.
            waited = time.monotonic() - opening
            print(f"the writer's open waited {waited * 1000:.1f} ms")
            assert waited < LET_GO_LIMIT_S
            f.seek(4)
            f.write(b"\x1b[7;20H")
            f.flush()
        # A watcher that comes now gets its first screen while the ad is still on its way.
        with admon(mon, 1) as watcher:
            def pump_all():
                sysop.pump(0)
                watcher.pump(0)
            deadline = time.monotonic() + door.DEFAULT_TIMEOUT
            while "Press Any Key" not in c.text() and time.monotonic() < deadline:
                assert c.pump(0.05), "link closed early"
                pump_all()
            assert "Press Any Key" in c.text()
            c.settle()
            wait_until(lambda: (pump_all(), "Press Any Key" in sysop.text() and "Press Any Key" in watcher.text())[1],
                       what="the prompt on the sysop's screen and in admon")
            sysop.settle()
            watcher.settle()

            answers = [tuple(int(v) for v in m) for m in ANSWER.findall(bytes(c.shown))]
            assert answers == [(1, 1), (5, 10)], "the answers are those of the bytes the caller got"
            got = rows(c.screen)
            assert got[4][9:13] == "HERE", got
            assert rows(sysop.screen) == got, "the sysop's screen shows what the caller got"
            assert rows(watcher.screen) == got, "admon shows what the caller got"
        leave(c)
        assert sysop.wait_exit() == 0
    b.close()


@WAYS
def test_a_hang_up_in_the_middle_of_a_huge_ad_ends_the_door_at_once(tmp_path, blocking, kept_open):
    # 6 GB: some art, then a sparse rest (NUL bytes, which the door shows as characters).
    path = tmp_path / "door" / "1.ANS"
    d = remote_door_dir(tmp_path, files={"1.ANS": b"\x1b[2J" + b"\x1b[1;33m\xdb\xb2\xb1\xb0 ad \r\n" * 1000})
    with open(path, "r+b") as f:
        f.truncate(6_000_000_000)
    try:
        a, b = door_socket(blocking)
        with writer_if(kept_open, path), \
                door.Door(cwd=d, link=f"socket:{a.fileno()}", pass_fds=(a.fileno(),),
                          env={"ADSHOW_MONITOR": "off"}) as sysop:
            a.close()
            c = Caller(b, sysop=sysop)
            choose_ad(c)

            # The caller reads as fast as it can for two seconds (and at least 4 MB, far past what
            # the local screen keeps undrawn, however slow the build), then hangs up.
            received = 0
            buf = bytearray(1 << 20)
            b.setblocking(True)
            b.settimeout(door.DEFAULT_TIMEOUT)
            stop_at = time.monotonic() + 2.0
            while (time.monotonic() < stop_at or received < 4_000_000) and received < 2_000_000_000:
                n = b.recv_into(buf)
                assert n > 0, "link closed early"
                received += n
            ended = []
            waiter = threading.Thread(target=lambda: ended.append((sysop.proc.wait(), time.monotonic())))
            waiter.start()
            hung_up = time.monotonic()
            b.shutdown(socket.SHUT_RDWR)
            b.close()
            while waiter.is_alive() and time.monotonic() - hung_up < door.DEFAULT_TIMEOUT:
                sysop.pump(0.01)
            waiter.join(door.DEFAULT_TIMEOUT)
            assert ended, "the door did not end"
            code, at = ended[0]
            took = at - hung_up
            print(f"hung up after {received / 1e6:.0f} MB of 6000 MB: the door ended in {took * 1000:.1f} ms")
            assert code == 0
            assert took < HANGUP_END_LIMIT_S
            sysop.wait_exit()
            assert b"User Hung up!" in bytes(sysop.raw)
    finally:
        os.unlink(path)
