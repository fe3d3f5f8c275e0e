# SPDX-License-Identifier: MIT
"""The door started as each kind of board starts it, with the door entry of README.md's "Setting the
door up on your board": the process layout, the pty or socket, the drop file with that board's line
ends and name case, the macros substituted into the arguments. Each checks what the caller
receives, the name and minutes on row 25, and that the caller's hang-up ends the door with nothing
left behind. Then the bad drop files and arguments, each a clear error or the fallback."""

import fcntl
import os
import pathlib
import re
import socket
import struct
import subprocess
import termios
import time

import pytest

import door
import packages
from boards import (HANGUP_LIMIT_S, MonitorRow, assert_nothing_left, assert_status, door32_sys, door_sys,
                    inetd_line_args, layout, listening_socket, standalone_folder, start, sysop_row, timed_end,
                    udp_socket, unit_exec_start)
from linkcaller import HUNG_UP, Caller

ALT_SCREEN = b"\x1b[?1049h"
# An ad holding one FFh byte between two markers, for the telnet and no-telnet recipes.
FF_AD = b"\x1b[2J\x1b[1;33mRex Corroder FF<\xff>FF\r\n"


def pty_pair(rows=25, cols=80):
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    return master, slave


def tcp_pair():
    """(the board's end, the caller's end) of a real loopback TCP connection."""
    with socket.socket() as srv:
        srv.bind(("127.0.0.1", 0))
        srv.listen(1)
        client = socket.create_connection(srv.getsockname())
        board, _ = srv.accept()
    return board, client


def hang_up_and_check(proc, close, pump=None, mon=None, what=""):
    close()
    code, took = timed_end(proc, pump)
    print(f"{what}: hang-up to exit {took:.3f} s")
    assert code == 0
    assert took < HANGUP_LIMIT_S
    assert_nothing_left(proc, mon)
    return took


# ---- boards that run doors on a pseudo-terminal (stdio) -------------------------------------------

PTY_RECIPES = {
    # DOOR.SYS in lower case with LF line ends, COM1: on line 1.
    "door.sys COM1:": dict(type="DOOR.SYS", file="door.sys", data=door_sys("COM1:", end="\n"), extra=[],
                           name="Jane Caller", minutes=60),
    # COM0: on line 1 with the caller on stdio: --link=stdio says where the caller is.
    "DOOR.SYS COM0: --link=stdio": dict(type="DOOR.SYS", file="DOOR.SYS", data=door_sys("COM0:"),
                                        extra=["--link=stdio"], name="Jane Caller", minutes=60),
    # door32.sys in lower case, comm type 0, minutes that are really seconds (5400): capped.
    "door32.sys type 0 seconds --link=stdio": dict(type="DOOR32.SYS", file="door32.sys",
                                                   data=door32_sys(0, 0, minutes=5400, end="\n"),
                                                   extra=["--link=stdio"], name="Jane Caller", minutes=999),
}


@pytest.mark.parametrize("recipe", list(PTY_RECIPES))
def test_board_running_the_door_on_a_pty(tmp_path, recipe):
    r = PTY_RECIPES[recipe]
    folder, node, work = layout(tmp_path, r["type"])
    (node / r["file"]).write_bytes(r["data"])
    mon = tmp_path / "mon"
    mon.mkdir(mode=0o700)
    master, slave = pty_pair()
    log_path = tmp_path / "board.log"
    # The board's entry: adshow --dir=FOLDER /D%N [--link=stdio], started in the board's folder
    # with the node's drop folder relative to it.
    argv = [f"--dir={folder}", "/Dnode1", *r["extra"]]
    with open(log_path, "wb") as log:
        proc = start(argv, cwd=work, stdin=slave, stdout=slave, stderr=log, mon=mon, controlling=True)
    os.close(slave)
    caller = Caller(master)
    try:
        caller.wait_for("Press A Key!")
        assert "ThE BlOrNy AnSi Ad DoOr 1.0" in caller.text()
        # The caller gets the door's screens, never the sysop's painted view.
        assert ALT_SCREEN not in caller.raw
        assert "ALT-C to Chat" not in caller.text()
        m = MonitorRow(mon)
        assert_status(m.wait_row(lambda row: r["name"] in row), r["name"], r["minutes"])
        m.close()
        caller.send("x")
        caller.wait_for("Your choice")
        hang_up_and_check(proc, lambda: os.close(master), mon=mon, what=recipe)
        assert HUNG_UP in log_path.read_text(errors="replace")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


# ---- boards that hand the caller over on a socket --------------------------------------------------

def sysop_door(argv, cwd, pass_fds=()):
    return door.Door(args=argv, cwd=cwd, env={"ADSHOW_MONITOR": "off"}, pass_fds=pass_fds)


def test_connect_back_port_given_only_as_an_argument(tmp_path):
    folder, node, work = layout(tmp_path, "DOOR.SYS")
    (node / "DOOR.SYS").write_bytes(door_sys())
    with socket.socket() as srv:
        srv.bind(("127.0.0.1", 0))
        srv.listen(1)
        port = srv.getsockname()[1]
        # adshow --dir=FOLDER /D%N --link=tcp:127.0.0.1:%P
        with sysop_door([f"--dir={folder}", f"/D{node}", f"--link=tcp:127.0.0.1:{port}"], work) as p:
            srv.settimeout(door.DEFAULT_TIMEOUT)
            conn, _ = srv.accept()
            caller = Caller(conn, sysop=p)
            caller.wait_for("Press A Key!")
            p.wait_for(lambda s: "Jane Caller" in sysop_row(p))
            assert_status(sysop_row(p), "Jane Caller", 60)
            hang_up_and_check(p.proc, caller.close, pump=lambda: p.pump(0.01), what="tcp")
            p.wait_for(HUNG_UP)
            assert p.stty_after() == p.stty_before


def test_raw_telnet_socket_by_door32_line_two_alone(tmp_path):
    folder, node, work = layout(tmp_path, "DOOR32.SYS", ads={"1.ANS": FF_AD})
    board, client = tcp_pair()
    (node / "DOOR32.SYS").write_bytes(door32_sys(2, board.fileno()))
    # adshow --dir=FOLDER /D%N: the socket is named by DOOR32.SYS alone.
    with sysop_door([f"--dir={folder}", f"/D{node}"], work, pass_fds=(board.fileno(),)) as p:
        board.close()
        caller = Caller(client, telnet=True, sysop=p)
        caller.wait_for("Press A Key!")
        # The sysop's terminal is the door's screen: the caller is on the socket.
        p.wait_for(lambda s: "Jane Caller" in sysop_row(p))
        assert_status(sysop_row(p), "Jane Caller", 60)
        caller.send(b"\xff\xfd\x01x")  # IAC DO ECHO is the client's, not a key
        caller.wait_for("Your choice")
        caller.send("1\r")
        caller.wait_for("FF<")
        caller.settle()
        assert b"FF<\xff\xff>FF" in caller.raw  # doubled on the wire, one byte on the screen
        assert b"FF<\xff>FF" in caller.shown
        hang_up_and_check(p.proc, caller.close, pump=lambda: p.pump(0.01), what="door32 telnet")
        assert p.stty_after() == p.stty_before


def test_loopback_stream_without_telnet_by_link_argument(tmp_path):
    folder, node, work = layout(tmp_path, "DOOR32.SYS", ads={"1.ANS": FF_AD})
    board, client = tcp_pair()
    h = board.fileno()
    (node / "DOOR32.SYS").write_bytes(door32_sys(2, h))
    # adshow --dir=FOLDER /D%N --link=socket:%H: the board removed the telnet layer itself.
    with sysop_door([f"--dir={folder}", f"/D{node}", f"--link=socket:{h}"], work, pass_fds=(h,)) as p:
        board.close()
        caller = Caller(client, sysop=p)
        caller.wait_for("Press A Key!")
        caller.send("x")
        caller.wait_for("Your choice")
        # FFh passes as it is: with telnet it would be IAC and take the "1" with it.
        caller.send(b"\xff1\r")
        caller.wait_for("FF<")
        caller.settle()
        assert caller.raw.count(b"\xff") == 1, caller.raw[-200:]
        assert b"FF<\xff>FF" in caller.raw
        assert_status(sysop_row(p), "Jane Caller", 60)
        hang_up_and_check(p.proc, caller.close, pump=lambda: p.pump(0.01), what="socket:%H")


# ---- a stand-alone door on a TCP port --------------------------------------------------------------

def test_systemd_socket_activation_connection_on_descriptor_three(tmp_path):
    folder = standalone_folder(tmp_path)
    argv = unit_exec_start(folder, tmp_path / "log")
    board, client = tcp_pair()
    log_path = tmp_path / "journal.log"
    # What systemd does for Accept=yes: the connection as descriptor 3, LISTEN_FDS=1 and
    # LISTEN_PID of the service, standard input /dev/null, output and errors to the journal.
    launcher = ['exec 3<&0 0</dev/null; LISTEN_FDS=1 LISTEN_PID=$$ exec "$0" "$@"', str(door.binary()), *argv]
    mon = tmp_path / "mon"
    mon.mkdir(mode=0o700)
    with open(log_path, "wb") as log:
        proc = subprocess.Popen(["/bin/sh", "-c", *launcher], cwd="/", stdin=board, stdout=log, stderr=log,
                                start_new_session=True, close_fds=True,
                                env={**os.environ, "ADSHOW_MONITOR": str(mon), "TERM": "xterm"})
    board.close()
    caller = Caller(client, telnet=True)
    try:
        caller.wait_for("Press A Key!")
        m = MonitorRow(mon)
        assert_status(m.wait_row(lambda row: "Guest" in row), "Guest", 30)
        m.close()
        hang_up_and_check(proc, caller.close, mon=mon, what="systemd")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_inetd_connection_on_descriptor_zero(tmp_path):
    folder = standalone_folder(tmp_path)
    board, client = tcp_pair()
    mon = tmp_path / "mon"
    mon.mkdir(mode=0o700)
    argv = inetd_line_args(folder, tmp_path / "log")
    proc = start(argv, cwd="/", stdin=board, stdout=board, stderr=board, mon=mon)
    board.close()
    caller = Caller(client, telnet=True)
    try:
        caller.wait_for("Press A Key!")
        m = MonitorRow(mon)
        assert_status(m.wait_row(lambda row: "Guest" in row), "Guest", 30)
        m.close()
        hang_up_and_check(proc, caller.close, mon=mon, what="inetd")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


# ---- a dial-up line --------------------------------------------------------------------------------

@packages.needs("socat")
def test_dial_up_line_on_a_serial_device(tmp_path):
    folder, node, work = layout(tmp_path, "DOOR32.SYS")
    (node / "DOOR32.SYS").write_bytes(door32_sys(1, 0))
    door_end, caller_end = tmp_path / "ttyS0", tmp_path / "modem"
    socat = subprocess.Popen(["socat", f"pty,raw,echo=0,link={door_end}", f"pty,raw,echo=0,link={caller_end}"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + door.DEFAULT_TIMEOUT
        while not (door_end.exists() and caller_end.exists()):
            assert time.monotonic() < deadline, "socat made no ptys"
            time.sleep(0.02)
        fd = os.open(caller_end, os.O_RDWR | os.O_NOCTTY)
        # adshow --dir=FOLDER /D%N --link=serial:/dev/ttyS%d (COM1 of comm type 1 is port 0)
        argv = [f"--dir={folder}", f"/D{node}", f"--link=serial:{tmp_path}/ttyS%d"]
        with sysop_door(argv, work) as p:
            caller = Caller(fd, sysop=p)
            caller.wait_for("Press A Key!")
            p.wait_for(lambda s: "Jane Caller" in sysop_row(p))
            assert_status(sysop_row(p), "Jane Caller", 60)
            caller.send("x")
            caller.wait_for("Your choice")
            # The modem drops the line: the far end of the null-modem goes away.
            hang_up_and_check(p.proc, lambda: (caller.close(), socat.kill()), pump=lambda: p.pump(0.01),
                              what="serial")
    finally:
        socat.kill()
        socat.wait(timeout=10)


# ---- bad drop files and arguments ------------------------------------------------------------------

# (what, DOOR32.SYS lines 1 and 2 or None for the default, a socket to hand over, arguments, stdio
# closed, expected exit (None: the door runs with the caller on stdio), text in the log)
BAD_CASES = [
    ("listening socket", 2, "FD", listening_socket, [], False, None, "is not a connected socket"),
    ("UDP socket", 2, "FD", udp_socket, [], False, None, "is not a stream socket"),
    ("the door's own stderr", 2, 2, None, [], False, None, "descriptor 2 is not a socket"),
    ("handle -1", 2, -1, None, [], False, None, "DOOR32.SYS handle -1: no descriptor"),
    ("handle of text", 2, "COM1", None, [], False, None, "no descriptor"),
    ("huge handle", 2, "99999999999", None, [], False, None, "no descriptor"),
    ("closed handle, stdio closed", 2, 99, None, [], True, 1,
     "DOOR32.SYS handle 99: descriptor 99 is not open; standard input is not open"),
    ("serial without a link", 1, 0, None, [], False, 1, "DOOR32.SYS: the caller is on a serial line"),
    ("bad --link", 2, 0, None, ["--link=carrier-pigeon:1"], False, 1, 'bad --link "carrier-pigeon:1": use stdio'),
    ("empty --link", 2, 0, None, ["--link="], False, 1, 'bad --link "": use stdio'),
    ("--dir missing", 2, 0, None, ["--dir=/nonexistent/adshow"], False, 1,
     'HEY! Can\'t Load "/nonexistent/adshow/AD.CFG", which is the Config File!'),
    ("--dir a file", 2, 0, None, ["--dir=FILE"], False, 1, '/AD.CFG", which is the Config File!'),
]


@pytest.mark.parametrize("case", BAD_CASES, ids=[c[0] for c in BAD_CASES])
def test_bad_drop_files_and_arguments(tmp_path, case):
    what, comm, handle, make_socket, extra, close_stdio, exit_code, logged = case
    folder, node, work = layout(tmp_path, "DOOR32.SYS")
    held = make_socket() if make_socket else None
    pass_fds = (held.fileno(),) if held else ()
    (node / "DOOR32.SYS").write_bytes(door32_sys(comm, held.fileno() if held else handle))
    extra = [a.replace("FILE", str(folder / "MAIN.ANS")) for a in extra]
    ours, theirs = socket.socketpair()
    log_path = tmp_path / "board.log"

    def close_both():
        os.close(0)
        os.close(1)

    with open(log_path, "wb") as log:
        proc = start([f"--dir={folder}", f"/D{node}", *extra], cwd=work, stdin=theirs, stdout=theirs, stderr=log,
                     pass_fds=pass_fds, preexec=close_both if close_stdio else None)
    theirs.close()
    if held:
        held.close()
    try:
        if exit_code is None:
            caller = Caller(ours)
            caller.wait_for("Press A Key!")
            hang_up_and_check(proc, caller.close, what=what)
        else:
            assert proc.wait(timeout=door.DEFAULT_TIMEOUT) == exit_code
        shown = log_path.read_text(errors="replace")
        assert logged in shown, shown
        if exit_code and "--dir" not in what:
            assert "You need a FOSSIL DRIVER to run this DOOR!" in shown, shown
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        ours.close()
