# SPDX-License-Identifier: MIT
"""A line half typed at the menu stands again below a warning, at once and on both screens: the
caller's (pyte) and the sysop's. The inactivity warning (--idle=2: a minute before the limit) and
the time warning (five minutes left of six) on two nodes side by side, under libfaketime at ten
times the speed, so the minute of waiting takes six seconds. The line is still the door's: Enter
then shows ad 1, sent as soon as that node's screens are checked, while its limit is still a
minute (six seconds) away."""

import time

import door
import fastclock
from socket_caller import SocketCaller

pytestmark = fastclock.needed

WARNINGS = {
    "idle": "Are you there?  Press a key within 1 minute or you'll be returned to the BBS.",
    "time": "You have 5 minutes left.",
}


def door_sys(minutes, name):
    lines = ["0"] * 20
    lines[0], lines[4], lines[9], lines[18], lines[19] = "COM1:", "38400", name, str(minutes), "GR"
    return door.crlf(lines)


def line_below(rows, text):
    """The row under the last one holding `text`, or None."""
    at = [i for i, r in enumerate(rows) if text in r]
    return rows[at[-1] + 1].rstrip() if at and at[-1] + 1 < len(rows) else None


def test_a_half_typed_line_stands_again_below_a_warning_on_both_screens(tmp_path):
    nodes = {}
    try:
        for kind, minutes, args in (("idle", 60, ["--idle=2"]), ("time", 6, ["--idle=0"])):
            d = door.make_door_dir(tmp_path / kind, cfg=["Orbax Hall BBS", "Ned Vortan", "DOOR.SYS", "0"],
                                   files={"DOOR.SYS": door_sys(minutes, kind)})
            caller = SocketCaller()
            nodes[kind] = (caller, door.Door(cwd=d, link=caller.link, env=fastclock.FAST, args=args))
            caller.accept()
        for caller, _ in nodes.values():
            caller.wait_for("Press A Key!")
            caller.send(b"x")
            caller.wait_for("Your choice")
            caller.send(b"1")
        for kind, (caller, sysop) in nodes.items():
            caller.wait_for(WARNINGS[kind], timeout=30)
            # The line may reach either screen a moment after the warning's text.
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and (line_below(sysop.lines(), WARNINGS[kind]) != "1" or
                                                   line_below(caller.screen.display, WARNINGS[kind]) != "1"):
                sysop.pump(0.05)
            with caller.cond:
                caller_rows = list(caller.screen.display)
            assert line_below(caller_rows, WARNINGS[kind]) == "1", "\n".join(caller_rows)
            assert line_below(sysop.lines(), WARNINGS[kind]) == "1", sysop.text()
            assert caller.screen.cursor.x == 1, "the caller's cursor after the 1"
            caller.send(b"\r")
            caller.wait_for("Rex Corroder")
    finally:
        for caller, sysop in nodes.values():
            sysop.close()
            caller.close()
