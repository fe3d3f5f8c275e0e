# SPDX-License-Identifier: MIT
"""admon watching a door whose screen keeps changing, on a terminal that has stopped reading (a
frozen ssh session, a pty nobody drains): SIGTERM still ends it within a few seconds, with the
terminal's modes put back, instead of leaving it blocked in a write for ever."""

import os
import signal
import time

import door
from test_monitor import CallerDoor

END_LIMIT_S = 5.0


def test_sigterm_ends_admon_on_a_terminal_that_does_not_read(tmp_path):
    d = door.make_door_dir(tmp_path, cfg=["Orbax Hall BBS", "Ned Vortan", "DOOR.SYS", "0"], drop="remote")
    mon = tmp_path / "mon"
    mon.mkdir(mode=0o700)
    rows = b"".join(b"\x1b[%dm" % (31 + i % 7) + bytes([0xB0 + i % 3]) * 70 + b"\r\n" for i in range(40000))
    (d / "1.ANS").write_bytes(rows)
    caller = CallerDoor(d, mon)
    try:
        caller.wait_for("Press A Key!")
        caller.send("x")
        caller.wait_for("Your choice")
        caller.send("1\r")
        with caller.reading():
            sysop = door.Door(args=["1"], program="admon", env={"ADSHOW_MONITOR": str(mon)})
            try:
                time.sleep(1.5)  # the screen streams in; nobody reads admon's terminal
                assert sysop.proc.poll() is None
                sent = time.monotonic()
                os.kill(sysop.proc.pid, signal.SIGTERM)
                sysop.proc.wait(timeout=30)
                took = time.monotonic() - sent
                print(f"admon ended {took:.2f} s after SIGTERM")
                assert took < END_LIMIT_S
                assert sysop.stty_after() == sysop.stty_before
            finally:
                sysop.close()
    finally:
        caller.close()
