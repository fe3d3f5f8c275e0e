# SPDX-License-Identifier: MIT
"""The caller's time limit on the real door: a caller with one minute left is ended by it, the
message shows on the sysop's screen only, and the caller gets a line saying the time is up, then the
line end and the colour reset. Takes a little over a minute, on purpose: the real clock path is what is tested."""

import time

import door
from socket_caller import SocketCaller


def door_sys(minutes, name="Jane Caller"):
    lines = ["0"] * 20
    lines[0], lines[4], lines[9], lines[18], lines[19] = "COM1:", "38400", name, str(minutes), "GR"
    return door.crlf(lines)


def test_one_minute_left_ends_the_call_at_the_minute(tmp_path):
    d = door.make_door_dir(tmp_path, cfg=["Orbax Hall BBS", "Ned Vortan", "DOOR.SYS", "0"],
                           files={"DOOR.SYS": door_sys(1)})
    caller = SocketCaller()
    try:
        started = time.monotonic()
        with door.Door(cwd=d, link=caller.link) as p:
            caller.accept()
            caller.wait_for("Press A Key!")
            p.wait_for("Press A Key!")
            status = p.lines()[24]
            assert "Jane Caller" in status and "1 mins" in status, status

            # Nobody presses a key: the door sits in its press-any-key wait until the minute is up.
            p.wait_for("Your ran outta time!", timeout=90)
            assert p.wait_exit(timeout=20) == 0
            ended = time.monotonic()
        caller.wait_closed()
    finally:
        caller.close()

    # The minute counts from the start second (hundredths dropped): the limit falls 59 to 60 s after
    # the door read the clock, and the wait notices it at its next status refresh.
    measured = ended - started
    print("\ntime-out after %.2f s (the minute: 59-60 s after the door read the clock)" % measured)
    assert 58.5 <= measured <= 63, measured

    sent = bytes(caller.received)
    assert b"outta time" not in sent
    # After the prompt's last character: the caller's time-up line below it, then the time-out's
    # line end and the exit handler's reset.
    assert sent.endswith(b"!\r\n\x1b[1;31mYour time is up.  Returning you to the BBS...\r\n\x1b[0m"), sent[-80:]
    # The caller's terminal shows it on a line of its own.
    assert any(line.rstrip() == "Your time is up.  Returning you to the BBS..." for line in caller.screen.display)
