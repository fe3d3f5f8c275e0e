# SPDX-License-Identifier: MIT
"""The sysop's terminal under the real adshow: restored exactly on every way out (normal end,
SIGTERM, Ctrl-C, hang-up, a door blocked on its caller, a fatal signal), own terminal modes kept, a smaller
terminal and a resize painted without garbage, a bad ADSHOW_LINK, and a caller on standard
input/output who gets nothing of the sysop's screen."""

import fcntl
import os
import signal
import socket
import struct
import termios
import time

import pytest

import door

REMOTE_CFG = ["Orbax Hall BBS", "Ned Vortan", "DOOR.SYS", "0"]
# Sequences only the view sends: alternate screen, auto-wrap off, cursor styles.
VIEW_ONLY = [b"\x1b[?1049h", b"\x1b[?7l", b"\x1b[3 q", b"\x1b[0 q"]


def run(d, env=None, **kw):
    """adshow on a pty, with no monitor socket (other doors on this machine may hold node 1)."""
    return door.Door(cwd=d, env={"ADSHOW_MONITOR": "off", **(env or {})}, **kw)


def assert_restored(p):
    assert p.stty_after() == p.stty_before
    assert not p.screen.cursor.hidden, "cursor left hidden"
    attrs = p.screen.cursor.attrs
    assert (attrs.fg, attrs.bg, attrs.bold, attrs.reverse) == ("default", "default", False, False), attrs
    assert_left_the_screen(p)


def assert_left_the_screen(p):
    """The door's screen was left last: after it only plain lines (messages repeated on stderr)."""
    head, sep, after = bytes(p.raw).rpartition(b"\x1b[?1049l")
    assert sep, "the alternate screen was never left"
    assert b"\x1b" not in after, after
    tail = head[-64:]
    assert b"\x1b[0m" in tail and b"\x1b[?25h" in tail and b"\x1b[?7h" in tail, tail


def at_menu(p, shown="Your choice"):
    p.wait_for("Enter your name")
    p.send("\r")
    p.wait_for("Press A Key!")
    p.send("x")
    p.wait_for(shown)


def test_normal_end_keeps_the_terminals_own_modes(tmp_path):
    # Modes no raw-mode helper would pick, to see they come back exactly.
    modes = ["erase", "^H", "kill", "^U", "-ixon", "ixany", "-iexten", "tostop", "eol", "^X"]
    d = door.make_door_dir(tmp_path)
    with run(d, stty=modes) as p:
        at_menu(p)
        p.send("Q\r")
        p.wait_for("Press Any Key For Orbax Hall BBS")
        p.send("x")
        assert p.wait_exit() == 0
        assert_restored(p)
        assert "erase = ^H" in p.stty_after() and "-ixon" in p.stty_after()


@pytest.mark.parametrize("how", ["SIGTERM", "Ctrl-C", "SIGHUP"])
def test_break_at_the_menu_ends_with_255_and_restores(tmp_path, how):
    d = door.make_door_dir(tmp_path)
    with run(d) as p:
        at_menu(p)
        if how == "Ctrl-C":
            p.send("\x03")
        else:
            os.kill(p.proc.pid, getattr(signal, how))
        assert p.wait_exit() == 255
        assert_restored(p)


def test_ctrl_c_while_the_local_login_waits_for_a_line(tmp_path):
    d = door.make_door_dir(tmp_path)
    with run(d) as p:
        p.wait_for("Enter your name")
        p.send("Half a na")
        p.wait_for("Half a na")
        p.send("\x03")
        assert p.wait_exit() == 255
        assert_restored(p)


@pytest.mark.parametrize("sig", [signal.SIGSEGV, signal.SIGILL])
def test_fatal_signal_still_restores(tmp_path, sig):
    d = door.make_door_dir(tmp_path)
    with run(d, env={"ASAN_OPTIONS": "handle_segv=0"}) as p:
        at_menu(p)
        os.kill(p.proc.pid, sig)
        assert p.wait_exit() == -sig
        assert p.stty_after() == p.stty_before
        assert_left_the_screen(p)


def test_breaks_end_a_door_blocked_on_a_caller_who_reads_nothing(tmp_path):
    """The caller stops reading in the middle of a large ad, so the door waits on the link. The
    break ends the show, but the exit handler may then wait for the output to drain: a second
    break a second later ends the door for sure, with the terminal put back."""
    big = b"\x1b[1;33m" + b"\xdb" * 4000 + b"\r\n"
    d = door.make_door_dir(tmp_path, cfg=REMOTE_CFG, drop="remote", files={"1.ANS": big * 5000})
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    with run(d, link="tcp:127.0.0.1:%d" % server.getsockname()[1]) as p:
        server.settimeout(15)
        conn, _ = server.accept()
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        p.wait_for("Node #1")
        conn.sendall(b"x")
        time.sleep(0.5)
        conn.sendall(b"1\r")
        p.wait_for(lambda s: "\u2588" * 40 in s)  # the ad is under way, and the caller reads nothing
        time.sleep(0.5)
        assert p.proc.poll() is None
        for _ in range(3):
            if p.proc.poll() is not None:
                break
            os.kill(p.proc.pid, signal.SIGTERM)
            for _ in range(30):
                p.pump(0.05)
        assert p.wait_exit() == 255
        assert p.stty_after() == p.stty_before
        assert_left_the_screen(p)
        conn.close()
    server.close()


def cropped(lines, rows, cols):
    return [line[:cols] for line in lines[:rows]]


def test_smaller_terminal_shows_the_top_left_of_the_screen(tmp_path):
    d = door.make_door_dir(tmp_path)
    with run(d) as full:
        at_menu(full, "Quit back to the board")
        time.sleep(0.3)
        full.pump(0.1)
        expected = cropped(full.lines(), 20, 60)
    with run(d, rows=20, cols=60) as small:
        at_menu(small, "Quit back to the board")
        time.sleep(0.3)
        small.pump(0.1)
        # All but the last row; that one says the terminal is too small, where the status bar is not.
        assert small.lines()[:19] == expected[:19]
        assert small.lines()[19].startswith("adshow: this terminal is 60x20, the door's screen 80x25"), small.lines()
        small.send("\x03")
        assert small.wait_exit() == 255
        assert small.stty_after() == small.stty_before


def test_resize_repaints_at_the_new_size(tmp_path):
    d = door.make_door_dir(tmp_path)
    with run(d) as p:
        at_menu(p)
        time.sleep(0.3)
        p.pump(0.1)
        before = p.lines()
        fcntl.ioctl(p.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 15, 50, 0, 0))
        p.screen.resize(15, 50)
        p.screen.reset()
        p.wait_for(lambda s: cropped(p.lines(), 14, 50) == cropped(before, 14, 50)
                   and p.lines()[14].startswith("adshow: this terminal is 50x15"))
        p.send("\x03")
        assert p.wait_exit() == 255


def test_bad_link_value_in_a_local_session_still_runs(tmp_path):
    d = door.make_door_dir(tmp_path)
    with run(d, link="carrier-pigeon:7") as p:
        p.wait_for("Enter your name")
        p.send("\r")
        p.wait_for("Press A Key!")
        p.send("\x03")
        assert p.wait_exit() == 255
        assert b"carrier-pigeon" in bytes(p.raw), "one line on standard error names the value"
        assert_restored(p)


def test_bad_link_value_in_a_remote_session_is_the_start_up_error(tmp_path):
    d = door.make_door_dir(tmp_path, cfg=REMOTE_CFG, drop="remote")
    with run(d, link="carrier-pigeon:7") as p:
        p.wait_for("You need a FOSSIL DRIVER to run this DOOR!")
        code = p.wait_exit()
        assert code == 1
        assert p.stty_after() == p.stty_before
        # After the door's screen is gone, the messages stay in the shell.
        after = bytes(p.raw).rsplit(b"\x1b[?1049l", 1)[1]
        assert b"You need a FOSSIL DRIVER to run this DOOR!" in after


def test_stdio_caller_gets_nothing_of_the_sysops_screen(tmp_path):
    d = door.make_door_dir(tmp_path, cfg=REMOTE_CFG, drop="remote")
    with run(d, link="stdio") as p:  # the pty is the caller's terminal here
        p.wait_for("Press A Key!")
        p.send("x")
        p.wait_for("Your choice")
        os.kill(p.proc.pid, signal.SIGTERM)
        assert p.wait_exit() == 255
        raw = bytes(p.raw)
        for seq in VIEW_ONLY:
            assert seq not in raw, seq
        assert "Node #1" not in p.text(), "the status bar is the sysop's"
        assert p.stty_after() == p.stty_before
