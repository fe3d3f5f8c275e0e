# SPDX-License-Identifier: MIT
"""Shared helpers for the end-to-end tests: a door directory in a temporary place, the real adshow on
a pseudo-terminal (the sysop's terminal), its screen read through pyte, keys, exit codes.

    d = door.make_door_dir(tmp_path, cfg=["Board", "Sysop", "LOCAL", "0"])
    with door.Door(cwd=d) as p:
        p.wait_for("Enter your name")
        p.send(b"\\r")
        ...
        assert p.wait_exit() == 0

Environment: ADSHOW_BIN_DIR (the build directory with adshow, adsetup, adpreview, admon) and
ADSHOW_SOURCE_DIR (the repository, for examples/).
"""

import fcntl
import os
import pathlib
import select
import shutil
import signal
import struct
import subprocess
import termios
import time

import pyte

BIN_DIR = pathlib.Path(os.environ.get("ADSHOW_BIN_DIR", ""))
SOURCE_DIR = pathlib.Path(os.environ.get("ADSHOW_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
EXAMPLES = SOURCE_DIR / "examples"

# Generous safety nets only: machines are shared and slow at times.
DEFAULT_TIMEOUT = 15


def binary(name="adshow"):
    path = BIN_DIR / name
    if not path.is_file():
        raise AssertionError(f"{name} not found in ADSHOW_BIN_DIR ({BIN_DIR}); set it to the build directory")
    return path


def crlf(lines):
    """Lines as a DOS text file: each ended by CR LF, code page 437."""
    return b"".join((l if isinstance(l, bytes) else l.encode("cp437")) + b"\r\n" for l in lines)


def make_door_dir(tmp_path, cfg=None, files=None, drop=None):
    """A copy of examples/ under tmp_path/door.

    cfg: AD.CFG as a list of lines (written with CR LF) or raw bytes; None keeps the example's,
    False removes it. files: {name: bytes or None} written (None removes). drop: "local" or
    "remote" copies that sample's DOOR.SYS and DORINFO1.DEF into the door directory.
    """
    d = pathlib.Path(tmp_path) / "door"
    # ADSHOW.LOG: the log the README's demo leaves in examples/ is no part of a fresh door.
    shutil.copytree(EXAMPLES, d, ignore=shutil.ignore_patterns("*.py", "__pycache__", "ADSHOW.LOG"))
    if drop:
        for f in (EXAMPLES / "dropfiles" / drop).iterdir():
            shutil.copy(f, d / f.name)
    if cfg is False:
        (d / "AD.CFG").unlink()
    elif cfg is not None:
        (d / "AD.CFG").write_bytes(cfg if isinstance(cfg, bytes) else crlf(cfg))
    for name, data in (files or {}).items():
        p = d / name
        if data is None:
            if p.is_dir():
                shutil.rmtree(p)
            elif p.exists():
                p.unlink()
        else:
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_bytes(data)
    return d


def stty_state(fd):
    """`stty -a` of the terminal behind fd."""
    return subprocess.run(["stty", "-a"], stdin=fd, capture_output=True, text=True, check=True).stdout



def kill_door(proc):
    """Ends a door still running, with its process group (it starts a session of its own), and
    reaps it."""
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    proc.wait(timeout=10)

class Door:
    """A program (adshow by default) with a pseudo-terminal as its standard input, output and error,
    and as its controlling terminal, so Ctrl-C sent as a key raises SIGINT as at a real terminal."""

    def __init__(self, args=(), cwd=None, link=None, env=None, rows=25, cols=80, program="adshow", stty=None, pass_fds=()):
        """stty: arguments for `stty` on the terminal before the program starts (its own modes)."""
        self.rows, self.cols = rows, cols
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = bytearray()  # everything the program wrote
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        if stty:
            subprocess.run(["stty", *stty], stdin=self.slave, check=True)
        self.stty_before = stty_state(self.slave)
        e = dict(os.environ)
        e.setdefault("TERM", "xterm-256color")
        e.pop("ADSHOW_LINK", None)
        if link is not None:
            e["ADSHOW_LINK"] = link
        e.update(env or {})
        self.proc = subprocess.Popen(
            [str(binary(program)), *args],
            cwd=cwd,
            env=e,
            stdin=self.slave,
            stdout=self.slave,
            stderr=self.slave,
            start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0),
            close_fds=True,
            pass_fds=pass_fds,  # a caller's socket handed over as socket:FD
        )
        self.returncode = None

    # Output -------------------------------------------------------------------------------------

    def pump(self, timeout=0.05):
        """Reads what the program has written within timeout; False once nothing more can come."""
        r, _, _ = select.select([self.master], [], [], timeout)
        if not r:
            return True
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return False
        if not data:
            return False
        self.raw += data
        self.stream.feed(data)
        return True

    def lines(self):
        return list(self.screen.display)

    def text(self):
        return "\n".join(line.rstrip() for line in self.screen.display)

    def settle(self, quiet=0.15, timeout=DEFAULT_TIMEOUT):
        """Reads until the program has written nothing for `quiet` seconds (a paint is complete)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not select.select([self.master], [], [], quiet)[0]:
                return self
            if not self.pump(0):
                return self
        return self

    def wait_for(self, text, timeout=DEFAULT_TIMEOUT):
        """Waits until `text` is on the screen (a string, or a function of the screen's text), then
        lets the paint in progress finish."""
        test = text if callable(text) else (lambda s: text in s)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if test(self.text()):
                return self.settle()
            if not self.pump(0.05) and self.proc.poll() is not None:
                if test(self.text()):
                    return self
                break
        raise AssertionError(f"waited for {text!r}; exit code {self.proc.poll()}; screen:\n{self.text()}")

    # Input --------------------------------------------------------------------------------------

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        os.write(self.master, data)
        return self

    # End ----------------------------------------------------------------------------------------

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        """The exit code (negative: killed by that signal), reading output while waiting."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.pump(0.05)
            code = self.proc.poll()
            if code is not None:
                # Whatever it wrote last (the terminal restored) is still in the pty.
                while self.pump(0.05):
                    if not select.select([self.master], [], [], 0)[0]:
                        break
                self.returncode = code
                return code
        raise AssertionError(f"still running after {timeout} s; screen:\n{self.text()}")

    def stty_after(self):
        return stty_state(self.slave)

    def close(self):
        kill_door(self.proc)
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
