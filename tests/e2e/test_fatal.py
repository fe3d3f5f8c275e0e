# SPDX-License-Identifier: MIT
"""Fatal signals and Ctrl-\\: a door that overflows its stack or aborts (the test-only crash_door,
which starts exactly as adshow does) still puts the sysop's terminal back and removes its monitor
socket before the signal ends it; Ctrl-\\ at the sysop's terminal is a break (255, exit chain run)."""

import os
import pathlib
import signal

import pytest

import door

LOCAL_CFG = ["Orbax Hall BBS", "Ned Vortan", "LOCAL", "0"]


def socket_path():
    return pathlib.Path(os.environ["ADSHOW_MONITOR"]) / "node1.sock"


def assert_terminal_back(p):
    assert p.stty_after() == p.stty_before
    head, sep, after = bytes(p.raw).rpartition(b"\x1b[?1049l")
    assert sep, "the alternate screen was never left"
    assert b"\x1b[?25h" in head[-64:], "cursor left hidden"


@pytest.mark.parametrize("key, signals", [
    ("s", (signal.SIGSEGV,)),            # a stack overflow: only an alternate stack lets the handler run
    ("a", (signal.SIGABRT,)),
])
def test_fatal_signal_restores_terminal_and_removes_the_socket(tmp_path, key, signals):
    d = door.make_door_dir(tmp_path, cfg=LOCAL_CFG)
    # Under the sanitizers their own report ends the process (exit 1) after our handler has run.
    env = {"ASAN_OPTIONS": "detect_leaks=0"}
    with door.Door(cwd=d, program="crash_door", env=env) as p:
        p.wait_for("Enter your name")
        p.send("\r")
        p.wait_for("Crash door ready")
        assert socket_path().exists()
        p.send(key)
        code = p.wait_exit()
        assert code in [-s for s in signals] + [1], code
        assert_terminal_back(p)
        assert not socket_path().exists(), "the monitor socket was left behind"


def test_stack_overflow_restores_the_callers_terminal_too(tmp_path):
    """The caller on the door's standard input/output (a pty in raw mode while the door runs): the
    link's restore, registered for every end, puts its modes back even after a stack overflow."""
    d = door.make_door_dir(tmp_path, cfg=["Orbax Hall BBS", "Ned Vortan", "DOOR.SYS", "0"], drop="remote")
    with door.Door(cwd=d, program="crash_door", link="stdio", env={"ASAN_OPTIONS": "detect_leaks=0"}) as p:
        p.wait_for("Crash door ready")
        assert p.stty_after() != p.stty_before, "the link should have put the caller's pty in raw mode"
        assert socket_path().exists()
        p.send("s")
        assert p.wait_exit() in (-signal.SIGSEGV, 1)
        assert p.stty_after() == p.stty_before
        assert not socket_path().exists()


def test_ctrl_backslash_is_a_break(tmp_path):
    d = door.make_door_dir(tmp_path, cfg=LOCAL_CFG)
    with door.Door(cwd=d) as p:
        p.wait_for("Enter your name")
        p.send("\r")
        p.wait_for("Press A Key!")
        p.send("\x1c")  # Ctrl-\ raises SIGQUIT at the terminal
        assert p.wait_exit() == 255
        assert_terminal_back(p)
        assert not socket_path().exists()
