# SPDX-License-Identifier: MIT
"""What the sysop's terminal gets before anything else: the bell of a bad AD.CFG type or rate (it is
written before the first paint) reaches the pty; and a local session started with no terminal at
all says so in one line on standard error and ends with 1 at once instead of waiting for a name."""

import os
import socket
import subprocess
import time

import pytest

import door

NO_WAIT_S = 5.0  # "at once", with a margin for sanitizer builds on a shared machine


@pytest.mark.parametrize("cfg, message", [
    (["Orbax Hall BBS", "Ned Vortan", "DOORSYS", "0"], "The Drop file type you specified"),
    (["Orbax Hall BBS", "Ned Vortan", "DOOR.SYS", "300"], "BPS Rate in config file"),
], ids=["bad-type", "bad-rate"])
def test_bad_config_rings_the_sysops_bell(tmp_path, cfg, message):
    d = door.make_door_dir(tmp_path, cfg=cfg, drop="remote")
    ours, theirs = socket.socketpair()  # a caller elsewhere: the pty is the sysop's console
    with door.Door(cwd=d, link=f"socket:{theirs.fileno()}", pass_fds=(theirs.fileno(),),
                   env={"ADSHOW_MONITOR": "off"}) as p:
        theirs.close()
        p.wait_for(message)
        assert p.wait_exit() == 1
        raw = bytes(p.raw)
        screen = raw[raw.index(b"\x1b[?1049h"):raw.rindex(b"\x1b[?1049l")]
        assert screen.count(b"\x07") == 1, "one bell on the sysop's screen"
        assert p.stty_after() == p.stty_before
    ours.close()


@pytest.mark.parametrize("cfg_type, args, link", [
    ("LOCAL", [], None),                 # the default stdio link, with no terminal on it
    ("DOOR.SYS", ["/L"], None),
    ("LOCAL", [], "socket"),             # the caller's link elsewhere, still no terminal
])
def test_local_session_without_a_terminal_says_so_and_ends(tmp_path, cfg_type, args, link):
    d = door.make_door_dir(tmp_path, cfg=["Orbax Hall BBS", "Ned Vortan", cfg_type, "0"], drop="remote")
    env = dict(os.environ, ADSHOW_MONITOR="off")
    env.pop("ADSHOW_LINK", None)
    pass_fds = ()
    if link == "socket":
        ours, theirs = socket.socketpair()
        env["ADSHOW_LINK"] = f"socket:{theirs.fileno()}"
        pass_fds = (theirs.fileno(),)
    started = time.monotonic()
    r = subprocess.run([str(door.binary()), *args], cwd=d, env=env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=30, pass_fds=pass_fds, start_new_session=True)
    took = time.monotonic() - started
    print(f"ended in {took:.3f} s")
    assert r.returncode == 1
    lines = r.stderr.decode(errors="replace").splitlines()
    assert len(lines) == 1, lines
    assert "needs the sysop's terminal" in lines[0]
    assert r.stdout == b"", "nothing for a caller who is not there"
    assert took < NO_WAIT_S
