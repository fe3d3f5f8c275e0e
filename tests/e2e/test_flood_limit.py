# SPDX-License-Identifier: MIT
"""A telnet caller who floods one refused option (IAC DO 99, whole commands, as fast as the
socket takes them) and reads nothing is no caller at a key: --idle=1 ends the session at the
limit, with the goodbye and exit 0. Input that makes no key is read at a bounded rate, so the
flood costs the door little: the flooder gets rid of a small part of what it could send to a door
that reads at full speed (loosely). Under libfaketime at ten times the speed: the minute takes six
seconds."""

import os
import select
import time

import door
import fastclock
import logdoor
from linkcaller import Caller, connect_retry, free_port, remote_door_dir
from linkwire import wait_listening

pytestmark = fastclock.needed

FLOOD = bytes([255, 253, 99]) * 20000


def cpu_seconds(pid):
    st = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(st[11]) + int(st[12])) / os.sysconf("SC_CLK_TCK")


def test_a_refused_option_flood_is_ended_by_the_inactivity_limit(tmp_path):
    d = remote_door_dir(tmp_path)
    log = tmp_path / "door.log"
    port = free_port()
    with door.Door(cwd=d, link=f"listen:{port}", env=fastclock.FAST, args=["--idle=1", f"--log={log}"]) as sysop:
        wait_listening(port, sysop)
        s = connect_retry(port)
        caller = Caller(s, telnet=True, sysop=sysop)
        caller.wait_for("Press A Key!")
        caller.send("x")
        caller.wait_for("Your choice")
        started, cpu_at_start = time.monotonic(), cpu_seconds(sysop.proc.pid)
        s.setblocking(False)
        sent, pending, cpu = 0, FLOOD, None
        # Whole commands only: a short send's rest goes first.
        while sysop.proc.poll() is None and time.monotonic() - started < 60:
            try:
                n = s.send(pending)
                sent += n
                pending = pending[n:] or FLOOD
            except BlockingIOError:
                select.select([], [s], [], 0.01)
            except OSError:
                break
            sysop.pump(0)
            if cpu is None and time.monotonic() - started > 4:
                cpu = cpu_seconds(sysop.proc.pid) - cpu_at_start
        took = time.monotonic() - started
        assert sysop.wait_exit() == 0
        s.setblocking(True)
        caller.read_until_closed()  # what the door sent meanwhile: the warning, the goodbye
    minute = 60 / fastclock.SPEED
    print(f"ended after {took:.1f} s ({minute:.0f} s to the limit), flood of {sent / 1e6:.1f} MB, "
          f"{cpu} s of processor in the first 4 s")
    assert took < 2 * minute, "the flood held the node past the inactivity limit"
    ends = [f for _, _, e, f in logdoor.records(log) if e == "end"]
    assert ends and ends[-1]["reason"] == "inactivity", ends
    assert b"Are you there?" in caller.shown and b"No key for 1 minute" in caller.shown, bytes(caller.shown[-300:])
    # Loose: at full speed the door takes over a gigabyte in these seconds, at a full core. (Its
    # processor time is printed only: under the fast clock every wait is ten times as short, and
    # the sanitizers' build costs more per wake-up.)
    assert sent < 200_000_000, f"{sent} bytes taken from the flooder"
