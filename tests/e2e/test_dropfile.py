# SPDX-License-Identifier: MIT
"""End-to-end: adshow started as a board starts it, with its caller taken from a drop file in a node
directory given by /D, or from the local login. The sysop's terminal is a pseudo-terminal read
through pyte; a remote caller sits on a socket (ADSHOW_LINK=socket:FD)."""

import fcntl
import os
import pathlib
import re
import select
import shutil
import socket
import struct
import subprocess
import tempfile
import termios
import time

import pyte
import pytest

import door

BIN_DIR = pathlib.Path(os.environ.get("ADSHOW_BIN_DIR", ""))
ADSHOW = BIN_DIR / "adshow"
TIMEOUT = 20.0  # safety net only

CREDITS = "ThE BlOrNy AnSi Ad DoOr 1.0"
MENU_TITLE = "The Blorn Ansi Ad Door Version 1.0"


@pytest.fixture(autouse=True)
def _binary():
    if not ADSHOW.is_file():
        pytest.fail(f"adshow not found in ADSHOW_BIN_DIR ({BIN_DIR!s}); set it to the build directory")


def crlf(*lines):
    return "".join(line + "\r\n" for line in lines).encode("cp437")


def door_sys(com, rate, name, minutes, graphics="GR", lines=52, end="\r\n"):
    values = [com, rate, "8", "1", rate, "Y", "Y", "Y", "Y", name, "Springfield, IL", "555-555-1212",
              "555-555-1213", "", "100", "12", "01/01/99", str(minutes * 60), str(minutes), graphics]
    values += ["0"] * (lines - len(values))
    return "".join(v + end for v in values).encode("cp437")


def dorinfo(com, rate_line, first, last, graphics, minutes, end="\r\n"):
    values = ["The Test Board", "Ann", "Lee", com, rate_line, "0", first, last, "Springfield, IL",
              str(graphics), "100", str(minutes)]
    return "".join(v + end for v in values).encode("cp437")


@pytest.fixture
def door_dir():
    d = pathlib.Path(tempfile.mkdtemp(prefix="adshow-drop-"))
    (d / "MAIN.ANS").write_bytes(b"\x1b[0;1;33m 1) An ad\r\n Q) Quit\r\n\x1b[0m")
    (d / "1.ANS").write_bytes(b"An ad.\r\n")
    yield d
    shutil.rmtree(d, ignore_errors=True)


def write_cfg(d, drop_type):
    (d / "AD.CFG").write_bytes(crlf("The Test Board", "Ann Lee", drop_type, "0"))


class Door:
    """adshow on a pseudo-terminal of 80x25, optionally with a caller on a socket."""

    def __init__(self, cwd, args, remote):
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        env = dict(os.environ, TERM="xterm")
        pass_fds = ()
        self.caller = None
        if remote:
            self.caller, door_end = socket.socketpair()
            env["ADSHOW_LINK"] = f"socket:{door_end.fileno()}"
            pass_fds = (door_end.fileno(),)
        else:
            env.pop("ADSHOW_LINK", None)
        self.stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            [str(ADSHOW), *args], cwd=cwd, env=env, stdin=slave, stdout=slave, stderr=self.stderr,
            pass_fds=pass_fds, start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        if remote:
            door_end.close()
        self.received = b""

    def pump(self, wait):
        fds = [self.master] + ([self.caller] if self.caller else [])
        ready, _, _ = select.select(fds, [], [], wait)
        for fd in ready:
            try:
                data = os.read(self.master, 65536) if fd == self.master else self.caller.recv(65536)
            except OSError:
                data = b""
            if fd == self.master:
                self.stream.feed(data)
            else:
                self.received += data

    def rows(self):
        return self.screen.display

    def text(self):
        return "\n".join(self.rows())

    def wait_for(self, pattern, row=None):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            hay = self.rows()[row - 1] if row else self.text()
            if re.search(pattern, hay):
                return hay
            if self.proc.poll() is not None:
                self.pump(0.05)
                hay = self.rows()[row - 1] if row else self.text()
                if re.search(pattern, hay):
                    return hay
                break
            self.pump(0.05)
        raise AssertionError(f"{pattern!r} not seen (exit {self.proc.poll()}); screen:\n{self.text()}\n"
                             f"stderr: {self.log()!r}")

    def wait_received(self, text):
        """Waits until the caller has received `text`, colour sequences aside."""
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if text in re.sub(rb"\x1b\[[0-9;]*[A-Za-z]", b"", self.received):
                return
            self.pump(0.05)
        raise AssertionError(f"caller never got {text!r}; got {self.received[-400:]!r}")

    def key_local(self, keys):
        os.write(self.master, keys)

    def key_remote(self, keys):
        self.caller.sendall(keys)

    def finish(self):
        deadline = time.monotonic() + TIMEOUT
        while self.proc.poll() is None and time.monotonic() < deadline:
            self.pump(0.05)
        if self.proc.poll() is None:
            self.proc.kill()
        return self.proc.wait()

    def log(self):
        self.stderr.seek(0)
        return self.stderr.read().decode("utf-8", "replace")

    def close(self):
        door.kill_door(self.proc)
        os.close(self.master)
        if self.caller:
            self.caller.close()
        self.stderr.close()


@pytest.fixture
def start():
    doors = []

    def _start(cwd, args, remote):
        d = Door(cwd, args, remote)
        doors.append(d)
        return d

    yield _start
    for d in doors:
        d.close()


def walk_to_end(door, key):
    """Credits -> menu -> Q -> thanks -> a key: the door ends normally."""
    door.wait_for(re.escape("Press A Key!"))
    key(b"x")
    door.wait_for(re.escape(MENU_TITLE))
    key(b"q\r")
    door.wait_for(re.escape("Press Any Key For The Test Board"))
    key(b"x")
    assert door.finish() == 0


# Remote callers: a board's node directory given by /D, the caller on a socket.
REMOTE = [
    pytest.param("DOOR.SYS", [], "DOOR.SYS", door_sys("COM1:", "38400", "Jane Doe", 45), "Jane Doe", "45 mins",
                 1, id="door.sys-com1-38400"),
    pytest.param("DOOR.SYS", [], "door.sys", door_sys("COM1", "115200", "Jim Beam", 30, lines=31, end="\n"),
                 "Jim Beam", "30 mins", 1, id="lowercase-door.sys-lf-31-lines-115200"),
    pytest.param("DORINFO.DEF", [], "DORINFO1.DEF",
                 dorinfo("COM1", "38400 BAUD,N,8,1", "JOHN", "SMITH", 1, 60), "JOHN SMITH", "60 mins", 1,
                 id="dorinfo1.def"),
    pytest.param("DORINFO.DEF", ["/N2"], "dorinfo2.def",
                 dorinfo("COM2", "57600", "Mary", "Ann Lee", 1, 25, end="\n"), "Mary Ann Lee", "25 mins", 2,
                 id="lowercase-dorinfo2.def-lf-no-baud-/N2"),
]


@pytest.mark.parametrize("cfg_type, extra, file_name, content, name, minutes, node", REMOTE)
def test_remote_caller_from_a_node_directory(door_dir, start, cfg_type, extra, file_name, content, name, minutes,
                                             node):
    write_cfg(door_dir, cfg_type)
    node_dir = door_dir / "Node1"
    node_dir.mkdir()
    (node_dir / file_name).write_bytes(content)
    # Boards pass the directory as they know it; the door upper-cases switch values.
    door = start(door_dir, [f"/d{node_dir}", *extra], remote=True)
    door.wait_for(re.escape(CREDITS))
    bar = door.wait_for(re.escape(minutes), row=25)
    assert bar.startswith(f" Node #{node}")
    assert bar[11:11 + len(name)] == name
    assert "ALT-C to Chat" in bar and "Time Left:" in bar
    door.wait_received(CREDITS.encode())  # the caller gets the credits too
    walk_to_end(door, door.key_remote)


def test_local_drop_file_com0_needs_no_link(door_dir, start):
    write_cfg(door_dir, "DOOR.SYS")
    node_dir = door_dir / "node1"
    node_dir.mkdir()
    (node_dir / "DOOR.SYS").write_bytes(door_sys("COM0:", "0", "Sam Sysop", 50))
    door = start(door_dir, [f"/D{node_dir}"], remote=False)
    door.wait_for(re.escape(CREDITS))
    bar = door.wait_for(re.escape("50 mins"), row=25)
    assert bar[11:20] == "Sam Sysop"
    walk_to_end(door, door.key_local)


def test_control_bytes_in_a_name_stay_cells(door_dir, start):
    write_cfg(door_dir, "DOOR.SYS")
    (door_dir / "DOOR.SYS").write_bytes(door_sys("COM0:", "0", "\x1b[2J\x1b]0;x\x07Eve", 50))
    door = start(door_dir, [], remote=False)
    bar = door.wait_for(re.escape("50 mins"), row=25)
    assert "Eve" in bar
    assert door.screen.title == ""  # the OSC in the name never reached the terminal
    walk_to_end(door, door.key_local)


@pytest.mark.parametrize("cfg_type, args", [("LOCAL", []), ("DOOR.SYS", ["/L"]), ("dorinfo.def", ["/l"])])
def test_local_login_takes_the_sysop_on_enter(door_dir, start, cfg_type, args):
    write_cfg(door_dir, cfg_type)
    door = start(door_dir, args, remote=False)
    door.wait_for(re.escape("Running door locally...."))
    door.wait_for(re.escape("Enter your name [hit enter for Ann Lee]"))
    door.key_local(b"\r")
    door.wait_for(re.escape(CREDITS))
    bar = door.wait_for(re.escape("120mins"), row=25)
    assert bar.startswith(" Node #1")
    assert bar[11:18] == "Ann Lee"
    walk_to_end(door, door.key_local)


def test_local_login_first_parameter_is_the_node_and_a_typed_name_is_kept(door_dir, start):
    write_cfg(door_dir, "LOCAL")
    door = start(door_dir, ["3"], remote=False)
    door.wait_for(re.escape("Enter your name"))
    door.key_local(b"Bob Q Public\r")
    bar = door.wait_for(re.escape("120mins"), row=25)
    assert bar.startswith(" Node #3")
    assert bar[11:23] == "Bob Q Public"
    walk_to_end(door, door.key_local)


@pytest.mark.parametrize("cfg_type, args, message", [
    ("DOOR.SYS", [], "HEY! DOOR.SYS Can't be opened for input!"),
    ("DORINFO.DEF", ["/N4"], "HEY! DORINFO4.DEF Can't be opened for input!"),
])
def test_missing_drop_file_is_a_start_up_error(door_dir, start, cfg_type, args, message):
    write_cfg(door_dir, cfg_type)
    empty = door_dir / "empty"
    empty.mkdir()
    door = start(door_dir, [f"/D{empty}", *args], remote=True)
    door.wait_for(re.escape(message))
    assert door.finish() == 1
    assert str(empty).upper() not in door.text()


def test_directory_in_place_of_the_drop_file(door_dir, start):
    write_cfg(door_dir, "DOOR.SYS")
    (door_dir / "DOOR.SYS").mkdir()
    door = start(door_dir, [], remote=True)
    door.wait_for(re.escape("HEY! DOOR.SYS Can't be opened for input!"))
    assert door.finish() == 1


def test_missing_drop_file_with_the_caller_on_stdio_goes_to_the_log_only(door_dir, start):
    write_cfg(door_dir, "DOOR.SYS")
    door = start(door_dir, [], remote=False)  # ADSHOW_LINK unset: the caller owns the terminal
    assert door.finish() == 1
    assert "HEY! DOOR.SYS Can't be opened for input!" in door.log()
    assert "HEY!" not in door.text()  # the caller sees nothing of a start-up error
