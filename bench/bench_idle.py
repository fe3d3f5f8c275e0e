#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What an idle door costs, and how fast it answers a key.

Starts the real adshow with the sysop's terminal on a pseudo-terminal and the caller on a socket
(ADSHOW_LINK=socket:FD), then measures:
  - CPU used while the door idles in the credits' press-any-key wait (a key_waiting loop) and in
    the menu's line input (read_line), from /proc/PID/stat utime+stime and /proc/PID/schedstat;
  - wake-ups (voluntary context switches) and read/write system calls per second in each wait;
  - the caller's key echo latency over loopback while the door idles in the line input.

Usage: bench_idle.py [--bin DIR] [--seconds 30] [--keys 300] [--strace]
Targets: below 1% of one core in each wait; echo median below 1 ms, 99th percentile below 5 ms.
"""
import argparse
import fcntl
import os
import pty
import re
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

ANSI = re.compile(rb"\x1b\[[0-9;]*[A-Za-z]")
CLK_TCK = os.sysconf("SC_CLK_TCK")


def door_dir(tmp, minutes, source_dir):
    examples = os.path.join(source_dir, "examples")
    if os.path.isdir(examples):
        for name in os.listdir(examples):
            src = os.path.join(examples, name)
            if os.path.isfile(src):
                shutil.copy(src, tmp)
    with open(os.path.join(tmp, "AD.CFG"), "wb") as f:
        f.write(b"Bench BBS\r\nSam Sysop\r\nDOOR.SYS\r\n0\r\n")
    lines = [b"0"] * 20
    lines[0], lines[4], lines[9] = b"COM1:", b"38400", b"Bench Caller"
    lines[18], lines[19] = str(minutes).encode(), b"GR"
    with open(os.path.join(tmp, "DOOR.SYS"), "wb") as f:
        f.write(b"\r\n".join(lines) + b"\r\n")
    if not any(n.upper() == "MAIN.ANS" for n in os.listdir(tmp)):
        with open(os.path.join(tmp, "MAIN.ANS"), "wb") as f:
            f.write(b"\x1b[1;36mPick an ad (1-25) or Q: ")


class Door:
    def __init__(self, bin_dir, cwd):
        self.caller, door_end = socket.socketpair()
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        env = dict(os.environ, ADSHOW_LINK="socket:%d" % door_end.fileno(), TERM="xterm")
        self.proc = subprocess.Popen(
            [os.path.join(bin_dir, "adshow")], cwd=cwd, stdin=slave, stdout=slave, stderr=slave,
            pass_fds=[door_end.fileno()], env=env, start_new_session=True)
        os.close(slave)
        door_end.close()
        self.master = master
        self.received = bytearray()
        self.closed = False
        self.lock = threading.Condition()
        # The sysop's terminal must be read, or the door would block painting it.
        threading.Thread(target=self._drain_terminal, daemon=True).start()
        threading.Thread(target=self._read_caller, daemon=True).start()

    def _drain_terminal(self):
        try:
            while os.read(self.master, 65536):
                pass
        except OSError:
            pass

    def _read_caller(self):
        while True:
            try:
                data = self.caller.recv(65536)
            except OSError:
                data = b""
            with self.lock:
                if not data:
                    self.closed = True
                    self.lock.notify_all()
                    return
                self.received += data
                self.lock.notify_all()

    def wait_text(self, text, timeout=20.0):
        deadline = time.monotonic() + timeout
        with self.lock:
            while text.encode() not in ANSI.sub(b"", bytes(self.received)):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("no %r from the door" % text)
                self.lock.wait(left)

    def wait_quiet(self, quiet=0.5, timeout=20.0):
        deadline = time.monotonic() + timeout
        with self.lock:
            while time.monotonic() < deadline:
                n = len(self.received)
                self.lock.wait(quiet)
                if len(self.received) == n:
                    return
        raise TimeoutError("the door kept sending")

    def cpu(self):
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        ticks = int(fields[11]) + int(fields[12])  # utime, stime
        with open("/proc/%d/schedstat" % self.proc.pid) as f:
            ns = int(f.read().split()[0])
        with open("/proc/%d/status" % self.proc.pid) as f:
            vol = int(re.search(r"voluntary_ctxt_switches:\s*(\d+)", f.read()).group(1))
        with open("/proc/%d/io" % self.proc.pid) as f:
            io = dict(line.split(": ") for line in f.read().splitlines())
        return ticks / CLK_TCK, ns / 1e9, vol, int(io["syscr"]), int(io["syscw"])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.caller.close()
        os.close(self.master)


def idle_phase(door, name, seconds, use_strace):
    t0, c0 = time.monotonic(), door.cpu()
    time.sleep(seconds)
    t1, c1 = time.monotonic(), door.cpu()
    wall = t1 - t0
    stat_pct = 100 * (c1[0] - c0[0]) / wall
    sched_pct = 100 * (c1[1] - c0[1]) / wall
    print("%-22s %5.1f s  cpu %.3f%% (stat utime+stime)  %.3f%% (schedstat)  "
          "wake-ups %.1f/s  read() %.1f/s  write() %.1f/s" % (
              name, wall, stat_pct, sched_pct, (c1[2] - c0[2]) / wall,
              (c1[3] - c0[3]) / wall, (c1[4] - c0[4]) / wall))
    if use_strace and shutil.which("strace"):
        out = subprocess.run(["timeout", "-s", "INT", "5", "strace", "-c", "-p", str(door.proc.pid)],
                             capture_output=True, text=True).stderr
        print("  system calls in 5 s under strace:")
        for line in out.splitlines():
            if re.match(r"\s*\d+\.\d+", line) or "total" in line:
                print("   ", line.strip())
    return stat_pct


def echo_latency(door, keys):
    samples = []
    for i in range(keys):
        key, echo = (b"a", b"a") if i % 2 == 0 else (b"\b", b"\b \b")
        with door.lock:
            start_len = len(door.received)
        t0 = time.perf_counter()
        door.caller.sendall(key)
        with door.lock:
            while bytes(door.received[start_len:]).find(echo) < 0:
                if not door.lock.wait(5):
                    raise TimeoutError("no echo of %r" % key)
        samples.append((time.perf_counter() - t0) * 1000)
        time.sleep(0.03)  # let the door settle back into its idle wait
    samples.sort()
    p99 = samples[min(len(samples) - 1, int(len(samples) * 0.99))]
    print("key echo over loopback  %d keys  median %.3f ms  p99 %.3f ms  max %.3f ms" % (
        len(samples), statistics.median(samples), p99, samples[-1]))
    return statistics.median(samples), p99


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=os.environ.get("ADSHOW_BIN_DIR", os.path.join(here, "..", "build", "default")))
    ap.add_argument("--source", default=os.environ.get("ADSHOW_SOURCE_DIR", os.path.join(here, "..")))
    ap.add_argument("--seconds", type=float, default=30.0)
    ap.add_argument("--keys", type=int, default=300)
    ap.add_argument("--strace", action="store_true", help="also count system calls for 5 s per wait")
    args = ap.parse_args()

    with tempfile.TemporaryDirectory(prefix="adshow-bench-") as tmp:
        door_dir(tmp, 120, args.source)
        door = Door(args.bin, tmp)
        try:
            door.wait_text("Press A Key!")
            door.wait_quiet()
            any_key = idle_phase(door, "press-any-key wait", args.seconds, args.strace)
            door.caller.sendall(b"x")
            door.wait_text("Version 1.0")
            door.wait_quiet()
            line_input = idle_phase(door, "menu line input", args.seconds, args.strace)
            median, p99 = echo_latency(door, args.keys)
        finally:
            door.stop()
    ok = any_key < 1 and line_input < 1 and median < 1 and p99 < 5
    print("targets (cpu < 1%% per wait, echo median < 1 ms, p99 < 5 ms): %s" % ("met" if ok else "NOT met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
