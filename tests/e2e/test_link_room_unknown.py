# SPDX-License-Identifier: MIT
"""An ad on the board's socket (which blocks) where the kernel cannot tell the socket's room
(SO_MEMINFO fails, as before Linux 4.12): the held file's runs take the send buffer's way, and the
caller gets exactly the stream of a door where it can be told, answers and telnet doubling included."""

import os
import re
import shutil
import socket
import subprocess

import pytest

import door
from linkcaller import Caller, choose_ad, leave, remote_door_dir

START, END = b"<<ad starts>>", b"<<ad ends>>"
ANSWER = re.compile(rb"\x1b\[(\d+);(\d+)R")


def ad_bytes():
    """About 400 KB over several read blocks: art with FFh (doubled by telnet), position queries in
    the first block, across later ones and near the end, the last well before the end marker."""
    line = b"\x1b[1;3%dm\xdb\xb2\xb1\xb0\xff ad \xfe\r\n"
    body = bytearray(START)
    for i in range(30_000):
        if i in (3, 7_000, 7_001, 19_999, 29_000):
            body += b"\x1b[6n"
        body += line % (i % 8)
    return bytes(body + END)


def ad_stream(tmp_path, name, telnet, launcher=()):
    """The caller's bytes from the start marker to the end marker, and the strace log (or None)."""
    d = remote_door_dir(tmp_path / name, files={"1.ANS": ad_bytes()})
    a, b = socket.socketpair()
    a.setblocking(True)  # as a board hands it over
    args, program, log = [], "adshow", None
    env = {"ADSHOW_MONITOR": "off"}
    if launcher:
        program = "without_meminfo"
        args = [*launcher, str(door.binary())]
        if args[0] == "strace":
            log = tmp_path / f"{name}.strace"
            args[1:1] = ["-f", "-qq", "-e", "trace=getsockopt,sendfile", "-o", str(log)]
            # The leak checker of a sanitizer build cannot run under a tracer.
            env["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    with door.Door(args, program=program, cwd=d, link=f"socket:{a.fileno()}" + (":telnet" if telnet else ""),
                   pass_fds=(a.fileno(),), env=env) as sysop:
        a.close()
        c = Caller(b, telnet=telnet, sysop=sysop)
        choose_ad(c)
        c.wait_for("Press Any Key")
        raw = bytes(c.raw)
        leave(c)
        assert sysop.wait_exit() == 0
    b.close()
    assert START in raw and END in raw
    return raw[raw.index(START):raw.index(END) + len(END)], log


@pytest.mark.parametrize("telnet", [False, True], ids=["raw", "telnet"])
def test_a_socket_whose_room_cannot_be_told_gives_the_caller_the_same_stream(tmp_path, telnet):
    if subprocess.run([str(door.binary("without_meminfo")), "true"]).returncode == 77:
        pytest.skip("without_meminfo cannot filter system calls on this machine")
    launcher = ["strace"] if shutil.which("strace") else ["env"]
    want, _ = ad_stream(tmp_path, "told", telnet)
    got, log = ad_stream(tmp_path, "untold", telnet, launcher)
    assert len(ANSWER.findall(want)) == 5, "every query answered"
    assert got == want
    if log is not None:
        calls = log.read_text(errors="replace").splitlines()
        refused = [c for c in calls if "SO_MEMINFO" in c and "ENOPROTOOPT" in c]
        sent = [c for c in calls if "sendfile(" in c and not re.search(r"= -1 ", c)]
        assert refused, "the room was asked for and could not be told"
        assert not sent, "with the room unknown, no run went by the kernel's copy"
    else:
        print("strace not installed: the way taken is not checked, only the stream")
