# SPDX-License-Identifier: MIT
"""A telnet caller on listen: who floods IAC DO <option> and reads nothing: the door neither
crashes nor answers without end. It stays alive as a stalled caller would, and once the caller
reads again the session goes on to a normal end with exit 0 and the sysop's terminal restored.
The door's socket also carries TCP keepalive, read from the kernel's own table."""

import select
import time

import pytest

import door
from linkcaller import Caller, connect_retry, free_port, process_group_gone, remote_door_dir
from linkwire import door_socket_timer, wait_listening

FLOOD_S = 3.0


# Requests the door refuses (answered once per option), and echo switched off and on again
# (answered at every change): those answers fill the door's send buffer, and the door then
# stops reading the flooder rather than keep answering.
FLOODS = {
    "unknown options": b"".join(bytes([255, 253, opt]) for opt in range(256) if opt not in (0, 1, 3)) * 20,
    "echo off and on": bytes([255, 254, 1, 255, 253, 1]) * 2000,
}


@pytest.mark.parametrize("kind", FLOODS)
def test_flood_of_requests_from_a_caller_who_reads_nothing(tmp_path, kind):
    d = remote_door_dir(tmp_path)
    port = free_port()
    with door.Door(cwd=d, link=f"listen:{port}") as sysop:
        wait_listening(port, sysop)
        s = connect_retry(port)
        c = Caller(s, telnet=True, sysop=sysop)
        c.wait_for("Press A Key!")

        timer, when = door_socket_timer(port)
        assert timer == 2 and 0 < when <= 120, f"keepalive: timer {timer}, first probe in {when} s"

        flood = FLOODS[kind]
        s.setblocking(False)
        sent = 0
        pending = flood  # a short send leaves a command cut; its rest goes first, so none is lost
        end = time.monotonic() + FLOOD_S
        while time.monotonic() < end:
            try:
                n = s.send(pending)
                sent += n
                pending = pending[n:] or flood
            except BlockingIOError:
                select.select([sysop.master], [], [], 0.01)
            sysop.pump(0)
            assert sysop.proc.poll() is None, f"the door ended during the flood: {sysop.proc.poll()}"
        s.setblocking(True)
        print(f"flooded {sent} bytes in {FLOOD_S} s")
        assert sent > 100_000, "the flood reached the door"

        c.settle(0.5)
        if pending is not flood:
            s.sendall(pending)  # the door reads again now that its answers are read
            c.settle(0.2)
        if kind == "unknown options":
            refusals = bytes(c.raw).count(b"\xff\xfc")  # WONT
            assert refusals <= 256, f"{refusals} refusals: at most one per option"
        c.send("x")
        c.wait_for("Your choice", timeout=30)
        c.send("1\r")
        c.wait_for(lambda t: "Rex Corroder" in t and "Press Any Key" in t)
        c.send("x")
        c.wait_for("Your choice")
        c.send("Q\r")
        c.wait_for("Press Any Key For Orbax Hall BBS")
        c.send("x")
        assert sysop.wait_exit() == 0
        assert sysop.stty_after() == sysop.stty_before
        assert process_group_gone(sysop.proc.pid)
        s.close()
