#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What attached monitors cost the caller.

Starts the real adshow as a board would on most Linux systems: the caller on a socket pair as
standard input/output (ADSHOW_LINK=stdio, so the door's own console is headless). The caller picks
ad 1, a 10 MB ANSI file made of the art corpus, and the script times it from the menu answer to the
"Press Any Key" after the ad, reading as fast as it can. Once with no monitor, once with N admon
processes attached (each on its own pseudo-terminal, drained without being parsed), alternating,
several rounds. Prints the caller's throughput and the relative cost of the monitors.

Usage: bench_monitor.py [--bin DIR] [--monitors 10] [--mb 10] [--rounds 3]
Target: 10 monitors cost the caller less than 20% of its throughput.
"""
import argparse
import fcntl
import os
import pathlib
import pty
import re
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

ANSI = re.compile(rb"\x1b\[[0-9;]*[A-Za-z]")
HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent
CORPUS = pathlib.Path(os.environ.get("ADSHOW_CORPUS_DIR", SOURCE.parent / "shared" / "corpus" / "ansi"))


def make_ad(size):
    """Art files up to their Ctrl-Z (the display's end), repeated to `size` bytes."""
    art = b"".join(p.read_bytes().split(b"\x1a")[0] for p in sorted(CORPUS.iterdir())
                   if p.suffix.lower() == ".ans")
    if not art:
        sys.exit(f"no .ans files in {CORPUS}")
    return (art * (size // len(art) + 1))[:size]


def door_dir(tmp, ad):
    for p in (SOURCE / "examples").iterdir():
        if p.is_file():
            shutil.copy(p, tmp)
    for p in (SOURCE / "examples" / "dropfiles" / "remote").iterdir():
        shutil.copy(p, tmp)
    (tmp / "AD.CFG").write_bytes(b"Bench BBS\r\nSam Sysop\r\nDOOR.SYS\r\n0\r\n")
    (tmp / "1.ANS").write_bytes(ad)


def visible_tail(raw, n=4096):
    return ANSI.sub(b"", bytes(raw[-n:]))


class Run:
    def __init__(self, bin_dir, cwd, mon_dir):
        self.caller, theirs = socket.socketpair()
        env = dict(os.environ, ADSHOW_LINK="stdio", ADSHOW_MONITOR=str(mon_dir), TERM="xterm")
        self.door = subprocess.Popen([str(bin_dir / "adshow")], cwd=cwd, env=env, stdin=theirs,
                                     stdout=theirs, stderr=subprocess.DEVNULL, start_new_session=True)
        theirs.close()
        self.raw = bytearray()
        self.monitors = []  # (process, pty master)
        self.bin_dir, self.mon_dir = bin_dir, mon_dir

    def read_caller(self, timeout):
        if select.select([self.caller], [], [], timeout)[0]:
            data = self.caller.recv(1 << 20)
            if not data:
                raise RuntimeError("the door closed the caller's line")
            self.raw += data
            return len(data)
        return 0

    def wait_caller(self, text, timeout=60):
        deadline = time.monotonic() + timeout
        while text not in visible_tail(self.raw):
            if time.monotonic() > deadline:
                raise RuntimeError(f"the caller never saw {text!r}")
            self.read_caller(0.05)

    def attach(self, n):
        for _ in range(n):
            master, slave = pty.openpty()
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
            env = dict(os.environ, ADSHOW_MONITOR=str(self.mon_dir), TERM="xterm")
            p = subprocess.Popen([str(self.bin_dir / "admon"), "1"], env=env, stdin=slave, stdout=slave,
                                 stderr=slave, start_new_session=True)
            os.close(slave)
            self.monitors.append((p, master))
        # Each has painted the screen once: attached.
        for p, master in self.monitors:
            got = b""
            deadline = time.monotonic() + 20
            while b"Node #1" not in got:
                if time.monotonic() > deadline:
                    raise RuntimeError("a monitor did not attach")
                if select.select([master], [], [], 0.1)[0]:
                    got += os.read(master, 65536)

    def stream(self, size):
        """Seconds from the menu answer to the end of the ad, the monitors drained meanwhile."""
        masters = [m for _, m in self.monitors]
        self.raw.clear()
        start = time.monotonic()
        self.caller.sendall(b"1\r")
        received = 0
        self.painted = 0
        while True:
            ready = select.select([self.caller, *masters], [], [], 1)[0]
            for fd in ready:
                if fd is self.caller:
                    data = self.caller.recv(1 << 20)
                    if not data:
                        raise RuntimeError("the door closed the caller's line")
                    received += len(data)
                    self.raw += data
                    del self.raw[:-8192]
                else:
                    try:
                        self.painted += len(os.read(fd, 1 << 16))
                    except OSError:
                        masters.remove(fd)
            if received >= size and b"Press Any Key" in visible_tail(self.raw):
                return time.monotonic() - start, received
            if time.monotonic() - start > 600:
                raise RuntimeError("the ad took more than 10 minutes")

    def close(self):
        for p, master in self.monitors:
            p.kill()
            p.wait()
            os.close(master)
        self.door.kill()
        self.door.wait()
        self.caller.close()


def one(bin_dir, tmp, size, monitors):
    mon = pathlib.Path(tempfile.mkdtemp(prefix="mon-", dir=tmp))
    r = Run(bin_dir, tmp / "door", mon)
    try:
        r.wait_caller(b"Press A Key!")
        r.caller.sendall(b"x")
        r.wait_caller(b"choice")
        r.attach(monitors)
        seconds, received = r.stream(size)
        if monitors:
            print(f"  the monitors' terminals got {r.painted / monitors / seconds / 1e3:.0f} kB/s each "
                  f"during the ad", flush=True)
        return received / seconds / 1e6
    finally:
        r.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=os.environ.get("ADSHOW_BIN_DIR", str(SOURCE / "build" / "default")))
    ap.add_argument("--monitors", type=int, default=10)
    ap.add_argument("--mb", type=float, default=10)
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    bin_dir = pathlib.Path(a.bin).resolve()  # the door runs in a folder of its own
    size = int(a.mb * 1e6)
    with tempfile.TemporaryDirectory(prefix="bench-monitor-") as t:
        tmp = pathlib.Path(t)
        (tmp / "door").mkdir()
        door_dir(tmp / "door", make_ad(size))
        alone, watched = [], []
        for i in range(a.rounds):
            alone.append(one(bin_dir, tmp, size, 0))
            watched.append(one(bin_dir, tmp, size, a.monitors))
            print(f"round {i + 1}: {alone[-1]:.2f} MB/s alone, {watched[-1]:.2f} MB/s with "
                  f"{a.monitors} monitors", flush=True)
        base, mon = statistics.median(alone), statistics.median(watched)
        cost = (1 - mon / base) * 100
        print(f"caller throughput, median of {a.rounds}: {base:.2f} MB/s alone, {mon:.2f} MB/s with "
              f"{a.monitors} monitors attached: cost {cost:.1f}% (target below 20%)")


if __name__ == "__main__":
    main()
