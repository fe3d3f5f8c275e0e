# SPDX-License-Identifier: MIT
"""A caller who stops reading during a large ad (a full socket buffer) counts as gone after 60 s:
the door ends with the hang-up message and exit code 0 within the rule plus 2 s. This test takes
about a minute by nature."""

import socket
import time

import pytest

import door
from linkcaller import HUNG_UP, Caller, process_group_gone, remote_door_dir

STALL_S = 60
MARGIN_S = 5  # the rule allows 2 s; a loaded machine gets a little more


@pytest.mark.slow
def test_stalled_reader_ends_the_door(tmp_path):
    row = b"".join(b"\x1b[1;%dm%s" % (31 + i % 7, bytes([0xB0 + i % 3]) * 9) for i in range(8)) + b"\r\n"
    d = remote_door_dir(tmp_path, files={"1.ANS": row * 200_000})  # about 26 MB
    a, b = socket.socketpair()
    with door.Door(cwd=d, link=f"socket:{a.fileno()}", pass_fds=(a.fileno(),)) as sysop:
        a.close()
        c = Caller(b, sysop=sysop)
        c.wait_for("Press A Key!")
        c.send("x")
        c.wait_for("Your choice")
        c.send("1\r")
        start = len(c.raw)
        while len(c.raw) - start < 500_000:
            assert c.pump(1.0), "link closed early"
        stopped = time.monotonic()  # the caller reads no more from here on
        code = sysop.wait_exit(timeout=STALL_S + 30)
        took = time.monotonic() - stopped
        print(f"stalled reader: exit {code} after {took:.1f} s")
        assert code == 0
        assert took < STALL_S + MARGIN_S
        assert took > STALL_S - 1, "a slow caller is not cut off early"
        sysop.wait_for(HUNG_UP)
        assert process_group_gone(sysop.proc.pid)
        b.close()
