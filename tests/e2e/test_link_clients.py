# SPDX-License-Identifier: MIT
"""The door's link against real clients we did not write: Debian's telnet against listen: and
against a socket handed over as socket:FD:telnet, and picocom on a serial null-modem made with
socat. Each walks credits, menu, one ad and quit; the caller's screen is read through pyte."""

import fcntl
import os
import pathlib
import shutil
import socket
import subprocess
import termios
import time

import pytest

import door
import packages
from linkwire import wait_listening
from linkcaller import Caller, connect_retry, free_port, process_group_gone, remote_door_dir, walk

# An ad holding FFh: a telnet client must show it as one byte.
FF_AD = b"\x1b[0;1;37mFF test: [\xff] [\xff\xff] end\r\n\x1b[0m"


class PtyProgram:
    """A client program (telnet, picocom) on its own pseudo-terminal: the caller's terminal."""

    def __init__(self, argv, sysop=None):
        self.master, slave = os.openpty()
        self.proc = subprocess.Popen(
            argv, stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0), close_fds=True,
            env=dict(os.environ, TERM="ansi", LANG="C"))
        os.close(slave)
        self.screen = Caller(self.master, sysop=sysop)

    def close(self):
        door.kill_door(self.proc)
        self.screen.close()


def ad_dir(tmp_path):
    return remote_door_dir(tmp_path, files={"2.ANS": FF_AD})


def walk_with_ff_ad(caller):
    """Credits, menu, the FFh ad, quit. The menu answer must be exactly what was typed: nothing
    of the client's negotiations reaches read_line."""
    caller.wait_for("Press A Key!")
    caller.send("x")
    caller.wait_for("Your choice")
    caller.send("2")
    caller.wait_for("» 2")
    row = next(line for line in caller.screen.display if "Your choice" in line)
    assert row.rstrip().endswith("» 2"), row
    caller.send("\r")
    caller.wait_for(lambda s: "FF test:" in s and "Press Any Key" in s)
    assert b"FF test: [\xff] [\xff\xff] end" in caller.shown, "FFh must arrive intact"
    caller.send("x")
    caller.wait_for("Your choice")
    caller.send("1\r")
    caller.wait_for(lambda s: "Rex Corroder" in s and "Press Any Key" in s)
    caller.send("x")
    caller.wait_for("Your choice")
    caller.send("Q\r")
    caller.wait_for("Press Any Key For Orbax Hall BBS")
    caller.send("x")


@packages.needs("telnet")
def test_debian_telnet_against_listen(tmp_path):
    d = ad_dir(tmp_path)
    port = free_port()
    with door.Door(cwd=d, link=f"listen:{port}") as sysop:
        wait_listening(port, sysop)
        client = PtyProgram(["telnet", "127.0.0.1", str(port)], sysop=sysop)
        try:
            walk_with_ff_ad(client.screen)
            assert sysop.wait_exit() == 0
            client.screen.wait_for("Connection closed by foreign host")
        finally:
            client.close()
        assert process_group_gone(sysop.proc.pid)


@packages.needs("telnet")
def test_debian_telnet_on_a_handed_over_socket(tmp_path):
    """The board took the telnet connection, negotiated character mode, and hands the socket to
    the door as socket:FD:telnet; the client's answers arrive at the door and are filtered."""
    d = ad_dir(tmp_path)
    board = socket.socket()
    board.bind(("127.0.0.1", 0))
    board.listen(1)
    port = board.getsockname()[1]
    client = PtyProgram(["telnet", "127.0.0.1", str(port)])
    try:
        conn, _ = board.accept()
        board.close()
        # WILL ECHO, WILL SGA, DO SGA: the client leaves line mode and stops echoing.
        conn.sendall(b"\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03")
        with door.Door(cwd=d, link=f"socket:{conn.fileno()}:telnet", pass_fds=(conn.fileno(),)) as sysop:
            conn.close()
            client.screen.sysop = sysop
            walk_with_ff_ad(client.screen)
            assert sysop.wait_exit() == 0
            assert process_group_gone(sysop.proc.pid)
    finally:
        client.close()


def test_iac_from_a_raw_client_never_reaches_read_line(tmp_path):
    """Negotiations whose option bytes are printable (LINEMODE '"', XDISPLOC '#', NEW-ENVIRON
    "'"), subnegotiations with text, and commands, sent between the keys of the menu answer."""
    d = ad_dir(tmp_path)
    a, b = socket.socketpair()
    with door.Door(cwd=d, link=f"socket:{a.fileno()}:telnet", pass_fds=(a.fileno(),)) as sysop:
        a.close()
        c = Caller(b, telnet=True, sysop=sysop)
        c.wait_for("Press A Key!")
        c.send(b"\xff\xfb\x22\xff\xfd\x23x")
        c.wait_for("Your choice")
        c.send(b"\xff\xfa\x18\x00XTERM\xff\xf0" b"2" b"\xff\xfb\x27\xff\xf1\xff\xfa\x27\x00USER hi\xff\xf0")
        c.wait_for("» 2")
        c.settle(0.3)
        row = next(line for line in c.screen.display if "Your choice" in line)
        assert row.rstrip().endswith("» 2"), row
        c.send(b"\r\x00")
        c.wait_for(lambda s: "FF test:" in s and "Press Any Key" in s)
        assert b"[\xff\xff] [\xff\xff\xff\xff]" in c.raw, "FFh doubled on the wire"
        assert b"FF test: [\xff] [\xff\xff] end" in c.shown
        assert b"\xff\xfb" not in c.raw and b"\xff\xfd" not in c.raw, "a handed-over socket is not negotiated"
        b.close()
        assert sysop.wait_exit() == 0


def test_without_telnet_every_byte_passes_untouched(tmp_path):
    d = ad_dir(tmp_path)
    a, b = socket.socketpair()
    with door.Door(cwd=d, link=f"socket:{a.fileno()}", pass_fds=(a.fileno(),)) as sysop:
        a.close()
        c = Caller(b, sysop=sysop)
        c.wait_for("Press A Key!")
        c.send("x")
        c.wait_for("Your choice")
        c.send(b"2\r")
        c.wait_for(lambda s: "FF test:" in s and "Press Any Key" in s)
        assert FF_AD[:-4] in c.raw, "the ad's bytes exactly, FFh single"
        c.send("x")
        c.wait_for("Your choice")
        c.send(b"\xff\xfb\x01")  # no telnet: bytes 128-255 and controls are keys the editor drops
        c.send("Q\r")
        c.wait_for("Press Any Key For Orbax Hall BBS")
        c.send("x")
        assert sysop.wait_exit() == 0


@packages.needs("socat", "picocom")
def test_serial_null_modem_with_picocom(tmp_path):
    """socat makes the null-modem (two ptys); the door opens one end as serial:PATH with %d the
    FOSSIL port (COM1 is 0), picocom is the caller's terminal program on the other."""
    d = remote_door_dir(tmp_path)
    wires = tmp_path / "wires"
    wires.mkdir()
    door_end, caller_end = wires / "ttyS0", wires / "modem"
    socat = subprocess.Popen(
        ["socat", f"pty,raw,echo=0,link={door_end}", f"pty,raw,echo=0,link={caller_end}"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        deadline = time.monotonic() + door.DEFAULT_TIMEOUT
        while not (door_end.exists() and caller_end.exists()):
            assert time.monotonic() < deadline, "socat made no ptys"
            time.sleep(0.05)
        client = PtyProgram(["picocom", "-q", "--nolock", "-b", "38400", str(caller_end)])
        try:
            time.sleep(0.3)  # picocom opens its end and sets it up
            with door.Door(cwd=d, link=f"serial:{wires}/ttyS%d") as sysop:
                client.screen.sysop = sysop
                walk(client.screen)
                assert sysop.wait_exit() == 0
                assert process_group_gone(sysop.proc.pid)
        finally:
            client.close()
    finally:
        socat.kill()
        socat.wait(timeout=10)
