# SPDX-License-Identifier: MIT
"""A caller on a serial line (here a pseudo-terminal, as a null-modem stands in): the door makes
the line raw while it runs, and a fatal signal still gives the board its line settings back."""

import os
import signal

import pytest

import door
from linkcaller import Caller, remote_door_dir


@pytest.mark.parametrize("sig", [signal.SIGSEGV, signal.SIGABRT])
def test_fatal_signal_restores_the_serial_line(tmp_path, sig):
    d = remote_door_dir(tmp_path)
    modem, line = os.openpty()  # the caller's end, the door's serial device
    try:
        before = door.stty_state(line)
        with door.Door(cwd=d, link=f"serial:{os.ttyname(line)}") as sysop:
            c = Caller(modem, sysop=sysop)
            c.wait_for("Press A Key!")
            assert door.stty_state(line) != before, "the door set the line up"
            os.kill(sysop.proc.pid, sig)
            code = sysop.wait_exit()
            assert code != 0
            assert door.stty_state(line) == before, "the board's line settings are back"
            assert sysop.stty_after() == sysop.stty_before, "and the sysop's terminal"
    finally:
        os.close(modem)
        os.close(line)
