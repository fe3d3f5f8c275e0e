# SPDX-License-Identifier: MIT
"""The caller on the door's standard input/output, with standard error the caller's own terminal
(a pty board) or socket (inetd), and a drop file whose handle the door cannot use: the caller is
taken on standard input/output, and not one byte of what the door says to the sysop reaches them,
at any stage of the start. The log names the link used and the handle as the drop file wrote it."""

import fcntl
import os
import socket
import struct
import subprocess
import termios

import pytest

import door
import logdoor
from boards import door32_sys, door_sys, env, layout, listening_socket, udp_socket
from linkcaller import Caller

# Every message the door can write for the sysop at the start holds one of these; the caller's
# screens hold none of them.
SYSOP_TEXT = [b"adshow", b"handle", b"descriptor", b"standard input", b"standard output", b"not a whole number",
              b"utf8 or auto", b"monitor", b"running without", b"needs PATH", b"charset", b"DOOR32", b"DOOR.SYS",
              b"node=", b"link", b"Hung up"]
BAD_VALUES = ["--charset=latin1", "--idle=ten", "--max-time", "x", "--log="]


# (name, what DOOR32.SYS line 2 holds, or a callable giving the object whose descriptor it names;
# the handle as the log names it; why it is refused)
HANDLES = [
    ("-1", "-1", "DOOR32.SYS handle -1", "no descriptor"),
    ("text", "COM1", 'DOOR32.SYS handle "COM1"', "no descriptor"),
    ("empty", "", 'DOOR32.SYS handle ""', "no descriptor"),
    ("closed", "99", "DOOR32.SYS handle 99", "descriptor 99 is not open"),
    ("file", lambda tmp: open(tmp / "plain-file", "wb"), None, "descriptor {fd} is not a socket"),
    ("listening socket", lambda tmp: listening_socket(), None, "descriptor {fd} is not a connected socket"),
    ("UDP socket", lambda tmp: udp_socket(), None, "descriptor {fd} is not a stream socket"),
    ("descriptor 2", "2", "DOOR32.SYS handle 2", "descriptor 2 is not a socket"),
    ("huge", "99999999999", "DOOR32.SYS handle 99999999999", "no descriptor"),
    ("DOOR.SYS COM0:SOCKET999", None, "DOOR.SYS handle 999", "descriptor 999 is not open"),
]


def prepare(tmp_path, case, emulation=1):
    """(door folder, its arguments, the board's working directory, the object whose descriptor the
    drop file names, the handle as the log names it, why it is refused). The node is 6: DOOR32.SYS
    gives it, DOOR.SYS (which has none) through /N6."""
    name, handle, named, why = case
    folder, node, work = layout(tmp_path, "DOOR.SYS" if handle is None else "DOOR32.SYS")
    args = [f"--dir={folder}", f"/D{node}"]
    held = None
    if handle is None:
        (node / "DOOR.SYS").write_bytes(door_sys(com="COM0:SOCKET999"))
        args.append("/N6")
    else:
        if callable(handle):
            held = handle(tmp_path)
            handle = str(held.fileno())
            named = f"DOOR32.SYS handle {handle}"
            why = why.format(fd=handle)
        (node / "DOOR32.SYS").write_bytes(door32_sys(2, handle, node=6, emulation=emulation))
    return folder, args, work, held, named, why


def assert_no_sysop_text(raw):
    for text in SYSOP_TEXT:
        assert text not in raw, (text, bytes(raw)[-600:])


def walk_to_the_end(caller):
    caller.wait_for("Press A Key!")
    caller.send("x")
    caller.wait_for("Your choice")
    caller.send("Q\r")
    caller.wait_for("Press Any Key For Orbax Hall BBS")
    caller.send("x")


def session(proc, caller, code=0):
    """The caller walks through to the end (or, for a door that cannot start, only reads); the
    door's exit code."""
    try:
        if code == 0:
            walk_to_the_end(caller)
        caller.read_until_closed()
        return proc.wait(timeout=door.DEFAULT_TIMEOUT)
    finally:
        door.kill_door(proc)
        caller.close()


def pty_door(args, cwd, e, pass_fds=()):
    """The door on a pty that is its standard input, output and error and its controlling
    terminal, as a pty board starts it; (process, the caller on the pty's other side)."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    proc = subprocess.Popen([str(door.binary()), *args], cwd=cwd, stdin=slave, stdout=slave, stderr=slave, env=e,
                            start_new_session=True, pass_fds=pass_fds,
                            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    os.close(slave)
    return proc, Caller(master)


def inetd_door(args, cwd, telnet=False):
    """The door with one socket as its standard input, output and error, as inetd starts it."""
    ours, theirs = socket.socketpair()
    proc = subprocess.Popen([str(door.binary()), *args], cwd=cwd, stdin=theirs, stdout=theirs, stderr=theirs,
                            env=env(), start_new_session=True)
    theirs.close()
    return proc, Caller(ours, telnet=telnet)


def check_log(log, named, why, warnings=True, charset="cp437"):
    recs = logdoor.records(log)
    assert {r[0] for r in recs} == {6}, recs  # every line with the node of the drop file
    start = [f for _, _, e, f in recs if e == "start"][0]
    assert start["link"] == "stdio" and start.get("charset") == charset, start
    texts = [f["text"] for _, _, e, f in recs if e == "message"]
    assert f"{named}: {why}" in "\n".join(texts), texts
    assert sum(t.endswith("; the caller is taken on standard input/output") for t in texts) == 1, texts
    if warnings:
        for w in ("--charset=latin1", "--idle=ten", "--max-time=x", "--log needs PATH"):
            assert sum(w in t for t in texts) == 1, (w, texts)


@pytest.mark.parametrize("case", HANDLES, ids=[c[0] for c in HANDLES])
def test_pty_caller_with_a_refused_handle_sees_no_sysop_text(tmp_path, case):
    folder, args, work, held, named, why = prepare(tmp_path, case)
    # A monitor folder that cannot be had is one more line for the sysop at the start.
    (tmp_path / "not-a-folder").write_bytes(b"")
    e = env(ADSHOW_MONITOR=str(tmp_path / "not-a-folder"), ADSHOW_CHARSET="cp437")
    proc, caller = pty_door([*args, *BAD_VALUES], work, e, pass_fds=(held.fileno(),) if held else ())
    if held:
        held.close()
    assert session(proc, caller) == 0
    assert_no_sysop_text(caller.raw)
    check_log(folder / "ADSHOW.LOG", named, why)
    texts = [f["text"] for _, _, e, f in logdoor.records(folder / "ADSHOW.LOG") if e == "message"]
    assert any("monitor" in t for t in texts), texts


@pytest.mark.parametrize("case", [HANDLES[0], HANDLES[1], HANDLES[-1]], ids=["-1", "text", "DOOR.SYS"])
def test_inetd_caller_with_a_refused_handle_sees_no_sysop_text(tmp_path, case):
    """inetd: the connection is standard input, output and error alike."""
    folder, args, work, held, named, why = prepare(tmp_path, case, emulation=0)
    proc, caller = inetd_door([*args, *BAD_VALUES], work)
    assert session(proc, caller) == 0
    assert_no_sysop_text(caller.raw)
    # An ASCII session: its charset is on the start line too.
    check_log(folder / "ADSHOW.LOG", named, why)


@pytest.mark.parametrize("link, code", [("socket:0:telnet", 0), ("socket:0:telnett", 1)])
def test_inetd_with_its_link_named_sees_no_sysop_text(tmp_path, link, code):
    """--link=socket:0:telnet as the README's inetd line has it, with bad values beside it; and a
    link mistyped there, which ends the door with its start-up error, for the sysop's log only."""
    folder, node, work = layout(tmp_path, "DOOR32.SYS")
    (node / "DOOR32.SYS").write_bytes(door32_sys(2, -1, node=6))
    proc, caller = inetd_door([f"--dir={folder}", f"/D{node}", f"--link={link}", *BAD_VALUES], work, telnet=True)
    assert session(proc, caller, code) == code
    assert_no_sysop_text(caller.shown)
    texts = [f["text"] for _, _, e, f in logdoor.records(folder / "ADSHOW.LOG") if e == "message"]
    if code:
        assert any("You need a FOSSIL DRIVER" in t for t in texts), texts
        assert sum('bad --link "socket:0:telnett"' in t for t in texts) == 1, texts


def test_log_on_the_callers_terminal_is_refused_without_a_word_to_them(tmp_path):
    folder, args, work, held, named, why = prepare(tmp_path, HANDLES[0])
    proc, caller = pty_door([*args, "--log=-"], work, env())
    assert session(proc, caller) == 0
    assert_no_sysop_text(caller.raw)
    assert b"pid=" not in caller.raw


def test_stdio_closed_too_is_never_called_taken(tmp_path):
    folder, args, work, held, named, why = prepare(tmp_path, HANDLES[3])
    err = tmp_path / "board.log"

    def close_stdio():
        os.close(0)
        os.close(1)

    with open(err, "wb") as f:
        proc = subprocess.Popen([str(door.binary()), *args], cwd=work, stderr=f,
                                env=env(), start_new_session=True, preexec_fn=close_stdio)
    assert proc.wait(timeout=door.DEFAULT_TIMEOUT) == 1
    text = err.read_text()
    assert "DOOR32.SYS handle 99: descriptor 99 is not open; standard input is not open" in text, text
    assert "taken on standard input/output" not in text, text
    recs = logdoor.records(folder / "ADSHOW.LOG")
    assert not any("taken on standard input/output" in f.get("text", "") for _, _, _, f in recs), recs
    assert all(n == 6 for n, _, _, _ in recs), recs


@pytest.mark.parametrize("what", ["no drop file", "bad AD.CFG type"])
def test_a_start_up_error_before_the_link_is_chosen_stays_off_the_terminal(tmp_path, what):
    """The door ends before it knows where the caller is: the terminal may be theirs (the default
    link is standard input/output), so the sysop's lines go to the log only."""
    folder, node, work = layout(tmp_path, "DOOR32.SYS" if what == "no drop file" else "DOOR32.SYS ")
    proc, caller = pty_door([f"--dir={folder}", f"/D{node}", "--idle=ten"], work, env())
    assert session(proc, caller, code=1) == 1
    assert_no_sysop_text(caller.raw)
    assert b"HEY!" not in caller.raw and b"not valid" not in caller.raw
    texts = [f["text"] for _, _, e, f in logdoor.records(folder / "ADSHOW.LOG") if e == "message"]
    wanted = "HEY! DOOR32.SYS Can't be opened" if what == "no drop file" else "is not valid!"
    assert texts[0].startswith("adshow: --idle=ten") and any(wanted in t for t in texts), texts
