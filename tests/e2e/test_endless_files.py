# SPDX-License-Identifier: MIT
"""An endless line in AD.CFG or in the drop file (a link to /dev/zero, a 4 GB sparse file without a
line end, a FIFO whose writer never writes): the door reads on, but a board's SIGHUP or SIGTERM ends it within about a second, with
the exit codes those signals have elsewhere (SIGTERM 255; SIGHUP a hang-up, 0) and the sysop's
terminal put back by the exit chain."""

import os
import signal
import socket
import time

import pytest

import door

# "Within a second", asserted with a margin for shared machines and sanitizer builds.
END_LIMIT_S = 5.0
REMOTE_CFG = ["Orbax Hall BBS", "Ned Vortan", "DOOR.SYS", "0"]


def endless(path, kind):
    """Makes `path` endless; returns a descriptor to close afterwards, or None."""
    path.unlink(missing_ok=True)
    if kind == "dev-zero":
        path.symlink_to("/dev/zero")
    elif kind == "fifo":
        os.mkfifo(path)
        return os.open(path, os.O_RDWR)  # a writer that never writes: the read blocks
    else:
        with open(path, "wb") as f:
            f.truncate(4 << 30)  # sparse: 4 GB of NUL bytes, no line end
    return None


@pytest.mark.parametrize("sig, code", [(signal.SIGTERM, 255), (signal.SIGHUP, 0)], ids=["SIGTERM", "SIGHUP"])
@pytest.mark.parametrize("kind", ["dev-zero", "sparse-4GB", "fifo"])
@pytest.mark.parametrize("which", ["AD.CFG", "DOOR.SYS"])
def test_a_signal_ends_an_endless_read(tmp_path, which, kind, sig, code):
    d = door.make_door_dir(tmp_path, cfg=REMOTE_CFG, drop="remote")
    writer = endless(d / which, kind)
    # The caller on a socket, so the pty is the sysop's console (its modes must come back).
    ours, theirs = socket.socketpair()
    with door.Door(cwd=d, link=f"socket:{theirs.fileno()}", pass_fds=(theirs.fileno(),),
                   env={"ADSHOW_MONITOR": "off"}) as p:
        theirs.close()
        time.sleep(0.5)
        p.pump(0.05)
        assert p.proc.poll() is None, "the door should still be reading"
        sent = time.monotonic()
        os.kill(p.proc.pid, sig)
        got = p.wait_exit(timeout=15)
        took = time.monotonic() - sent
        print(f"{which} {kind} {sig.name}: ended in {took:.3f} s")
        assert got == code
        assert took < END_LIMIT_S
        assert p.stty_after() == p.stty_before
        assert b"\x1b[?1049l" in bytes(p.raw), "the sysop's screen was not left"
        if sig == signal.SIGHUP:
            assert b"User Hung up!" in bytes(p.raw)
    ours.close()
    if writer is not None:
        os.close(writer)
