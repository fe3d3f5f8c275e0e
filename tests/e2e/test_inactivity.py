# SPDX-License-Identifier: MIT
"""The inactivity limit and --max-time on the real door. With --idle=1 a caller who walks away gets
a bell and a warning after 30 s (the sysop's status bar shows it too) and a goodbye after 60 s, then
the time-out's end (exit 0, colour reset); a caller who presses a key after the warning clears it
and stays. Both doors run side by side, so this takes a little over a minute. Bad values of the
options are one line for the sysop each, and the defaults stay."""

import time

import door
from socket_caller import SocketCaller

WARNING = "Are you there?  Press a key within 30 seconds or you'll be returned to the BBS."
GOODBYE = "No key for 1 minute.  Returning you to the BBS..."


def door_sys(minutes, name):
    lines = ["0"] * 20
    lines[0], lines[4], lines[9], lines[18], lines[19] = "COM1:", "38400", name, str(minutes), "GR"
    return door.crlf(lines)


class Node:
    def __init__(self, tmp_path, name, args, minutes=60):
        d = door.make_door_dir(tmp_path / name, cfg=["Orbax Hall BBS", "Ned Vortan", "DOOR.SYS", "0"],
                               files={"DOOR.SYS": door_sys(minutes, name)})
        self.caller = SocketCaller()
        self.started = time.monotonic()
        self.p = door.Door(args=args, cwd=d, link=self.caller.link)
        self.caller.accept()

    def status(self):
        return self.p.lines()[24]

    def close(self):
        self.p.close()
        self.caller.close()


def pump_until(nodes, until, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for n in nodes:
            n.p.pump(0.01)
        if until():
            return time.monotonic()
    raise AssertionError("timed out; screens:\n" + "\n\n".join(n.p.text() for n in nodes))


def test_walk_away_is_warned_then_ended_and_a_key_clears_the_warning(tmp_path):
    away = Node(tmp_path, "Walked Away", ["--idle=1"])
    back = Node(tmp_path, "Came Back", ["--idle=1"])
    nodes = [away, back]
    try:
        for n in nodes:
            n.caller.wait_for("Press A Key!")
        for n in nodes:
            n.caller.wait_for(WARNING, timeout=45)
        warned = time.monotonic()
        pump_until(nodes, lambda: all("Idle warning!" in n.status() for n in nodes), 5)
        for n in nodes:
            took = warned - n.started
            assert 28 <= took <= 35, (n.status(), took)
            # A bell, then the warning on a line of its own on the caller's terminal.
            sent = bytes(n.caller.received)
            assert sent.index(b"\a") < sent.index(WARNING.encode()), sent[-200:]
            assert any(line.rstrip() == WARNING for line in n.caller.screen.display), n.caller.screen.display

        # One comes back: the key clears the warning on the bar, and the door goes on.
        back.caller.send(b"x")
        back.caller.wait_for("Your choice")
        pump_until(nodes, lambda: "ALT-C to Chat" in back.status() and "Idle warning!" not in back.status(), 5)

        # The other is sent back to the board a minute after the last key.
        pump_until(nodes, lambda: away.p.proc.poll() is not None, 40)
        took = time.monotonic() - away.started
        assert away.p.wait_exit() == 0
        assert 58 <= took <= 64, took
        away.caller.wait_closed()
        assert "User idle too long!  Returning to BBS!" in away.p.text()
        sent = bytes(away.caller.received)
        assert sent.endswith(b"\r\n\x1b[1;31m" + GOODBYE.encode() + b"\r\n\x1b[0m"), sent[-120:]
        assert back.p.proc.poll() is None, "the caller who came back is still there"

        back.caller.send(b"Q\r")
        back.caller.wait_for("Press Any Key For")
        back.caller.send(b"x")
        assert back.p.wait_exit() == 0
        assert GOODBYE not in back.caller.text()
    finally:
        for n in nodes:
            n.close()


def test_max_time_caps_the_minutes_and_bad_values_keep_the_defaults(tmp_path):
    capped = Node(tmp_path, "Capped", ["--max-time=1"])
    bad = Node(tmp_path, "Bad Values", ["--idle=soon", "--max-time=-3"])
    nodes = [capped, bad]
    try:
        for n in nodes:
            n.caller.wait_for("Press A Key!")
        pump_until(nodes, lambda: all("Press A Key!" in n.p.text() for n in nodes), 10)
        assert "1 mins" in capped.status(), capped.status()
        assert "60 mins" in bad.status(), bad.status()
        for n in nodes:
            n.caller.send(b"x")
            n.caller.wait_for("Your choice")
            n.caller.send(b"Q\r")
            n.caller.wait_for("Press Any Key For")
            n.caller.send(b"x")
            assert n.p.wait_exit() == 0
        said = bytes(bad.p.raw)
        assert b"adshow: --idle=soon: not a whole number of minutes from 0 to 32767; using 10" in said, said[-400:]
        assert b"adshow: --max-time=-3: not a whole number of minutes" in said
        assert b"not a whole number" not in bytes(capped.p.raw)
    finally:
        for n in nodes:
            n.close()
