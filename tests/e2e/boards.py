# SPDX-License-Identifier: MIT
"""How boards start the door, for the recipe tests: the door's own folder apart from the node's
drop folder and from the board's working directory, drop files as each board writes them, the
door started as a board starts it, row 25 read from the monitor when the door's console is
headless, and the checks of a clean end."""

import os
import pathlib
import re
import select
import socket
import struct
import subprocess
import time

import door
from linkcaller import process_group_gone

TIMEOUT = door.DEFAULT_TIMEOUT
# The door must be gone within a second of a hang-up; asserted with a margin for slow shared
# machines and sanitizer builds, the measured time printed.
HANGUP_LIMIT_S = 5.0


def layout(tmp_path, drop_type, ads=None):
    """(door folder, node folder, board's working directory). The door folder holds AD.CFG (line 3
    `drop_type`) and the ads; the drop file goes into the node folder, node1 in the board's working directory."""
    tmp_path = pathlib.Path(tmp_path)
    folder = door.make_door_dir(tmp_path, cfg=["Orbax Hall BBS", "Ned Vortan", drop_type, "0"], files=ads)
    for name in ("DOOR.SYS", "DORINFO1.DEF"):
        if (folder / name).exists():
            (folder / name).unlink()
    work = tmp_path / "bbs"
    node = work / "node1"
    node.mkdir(parents=True)
    return folder, node, work


def text_file(lines, end="\r\n"):
    return b"".join((l if isinstance(l, bytes) else str(l).encode("cp437")) + end.encode() for l in lines)


def door32_sys(comm, handle, name="Jane Caller", alias="jane", minutes=60, emulation=1, node=1, end="\r\n"):
    return text_file([comm, handle, 38400, "Orbax Hall BBS", 7, name, alias, 20, minutes, emulation, node], end)


def door_sys(com="COM1:", name="Jane Caller", minutes=60, end="\r\n"):
    values = [com, 38400, 8, 1, 38400, "Y", "Y", "Y", "Y", name, "Veltronia, ZZ", "555 555-0123",
              "555 555-0124", "", 100, 12, "01/15/94", minutes * 60, minutes, "GR"]
    return text_file(values, end)


def listening_socket():
    """A socket no caller is on: it listens (a drop file's handle the door must refuse)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    return s


def udp_socket():
    """A socket no caller is on: it carries datagrams, not a stream."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    return s


def env(mon=None, **extra):
    e = dict(os.environ)
    e.pop("ADSHOW_LINK", None)
    e["TERM"] = "xterm"
    e["ADSHOW_MONITOR"] = str(mon) if mon else "off"
    e.update(extra)
    return e


def start(argv, cwd, stdin, stdout, stderr, mon=None, controlling=False, pass_fds=(), preexec=None, extra_env=None):
    """The door as a board starts it: its own session, `argv` with the macros already in."""
    import fcntl
    import termios

    def child():
        if controlling:
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        if preexec:
            preexec()

    return subprocess.Popen([str(door.binary()), *argv], cwd=cwd, env=env(mon, **(extra_env or {})), stdin=stdin,
                            stdout=stdout, stderr=stderr, start_new_session=True, close_fds=True,
                            pass_fds=pass_fds, preexec_fn=child)


class MonitorRow:
    """Row 25 of a headless door, as the monitor (admon's socket) shows it."""

    CELLS, SYNC = 4, 7

    def __init__(self, mon, node=1, timeout=TIMEOUT):
        path = pathlib.Path(mon) / f"node{node}.sock"
        deadline = time.monotonic() + timeout
        while not path.exists():
            assert time.monotonic() < deadline, "the door made no monitor socket"
            time.sleep(0.02)
        self.path = path
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(str(path))
        self.buf = b""
        self.cells = [[32] * 80 for _ in range(25)]
        kind, _ = self._next()
        assert kind == 1, kind  # HELLO
        self.sock.sendall(struct.pack("<BH", 0x41, 2) + bytes([1, 1]))  # watch only

    def _next(self, timeout=TIMEOUT):
        self.sock.settimeout(timeout)
        while True:
            if len(self.buf) >= 3:
                kind, n = struct.unpack("<BH", self.buf[:3])
                if len(self.buf) >= 3 + n:
                    p, self.buf = self.buf[3:3 + n], self.buf[3 + n:]
                    if kind == self.CELLS:
                        i = (p[0] - 1) * 80 + (p[1] - 1)
                        for k in range(2, len(p), 2):
                            self.cells[i // 80][i % 80] = p[k]
                            i += 1
                    return kind, p
            data = self.sock.recv(65536)
            assert data, "the door closed the monitor"
            self.buf += data

    def row(self, n=25):
        return bytes(self.cells[n - 1]).decode("cp437")

    def wait_row(self, test, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while not test(self.row()):
            assert time.monotonic() < deadline, f"row 25 is {self.row()!r}"
            try:
                self._next(timeout=max(0.05, deadline - time.monotonic()))
            except socket.timeout:
                pass
        return self.row()

    def close(self):
        self.sock.close()


def sysop_row(p):
    """Row 25 of the sysop's screen (a door.Door on a pty)."""
    return p.screen.display[24]


def assert_status(row, name, minutes):
    """The caller's name and minutes left on the status bar (" mins" up to 99, "mins" above)."""
    assert name in row, row
    assert (f"{minutes} mins" if minutes <= 99 else f"{minutes}mins") in row, row


def timed_end(proc, pump=None, timeout=30):
    """Exit code and seconds from now until the process ended."""
    t0 = time.monotonic()
    deadline = t0 + timeout
    while proc.poll() is None:
        assert time.monotonic() < deadline, "the door is still running"
        if pump:
            pump()
        else:
            time.sleep(0.01)
    return proc.returncode, time.monotonic() - t0


def assert_nothing_left(proc, mon=None, node=1):
    """No process of the door's group and no monitor socket left behind."""
    assert process_group_gone(proc.pid)
    if mon:
        assert not (pathlib.Path(mon) / f"node{node}.sock").exists()


def read_all(fd, timeout=0.2):
    out = bytearray()
    while select.select([fd], [], [], timeout)[0]:
        try:
            data = os.read(fd, 65536)
        except OSError:
            break
        if not data:
            break
        out += data
    return bytes(out)


def standalone_folder(tmp_path):
    """/srv/adshow as the README sets it up: examples/ with examples/standalone/ over it."""
    folder = door.make_door_dir(tmp_path)
    for f in (door.EXAMPLES / "standalone").iterdir():
        (folder / f.name).write_bytes(f.read_bytes())
    return folder


def unit_exec_start(folder, log_dir):
    """ExecStart of the shipped adshow@.service, with our binary, door folder and log folder in it."""
    text = (door.EXAMPLES / "systemd" / "adshow@.service").read_text()
    line = re.search(r"^ExecStart=(.*)$", text, re.M).group(1).replace("/srv/adshow", str(folder))
    log_dir.mkdir(exist_ok=True)
    line = line.replace("/var/log/adshow", str(log_dir))
    argv = line.split()
    assert argv[0] == "/usr/bin/adshow"
    socket_unit = (door.EXAMPLES / "systemd" / "adshow.socket").read_text()
    assert re.search(r"^Accept=yes$", socket_unit, re.M)
    return argv[1:]


def inetd_line_args(folder, log_dir):
    """The door's arguments on README.md's inetd line, with our door and log folders in them."""
    readme = (door.SOURCE_DIR / "README.md").read_text()
    line = re.search(r"^    2323 stream tcp nowait adshow /usr/bin/adshow adshow (.*)$", readme, re.M).group(1)
    log_dir.mkdir(exist_ok=True)
    return line.replace("/srv/adshow", str(folder)).replace("/var/log/adshow", str(log_dir)).split()
