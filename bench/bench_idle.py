#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What idle doors cost, and how fast a door answers a key.

Starts N real adshow processes (each with the sysop's terminal on its own pseudo-terminal, read all
the time, and the caller on a socket, ADSHOW_LINK=socket:FD; node numbers 1-250 over and over, each
250 with a monitor socket directory of their own), lets them all reach the credits' press-any-key
wait (a key_waiting loop), then per round measures:
  - the total CPU of all N doors while they idle there, as % of one core, from
    /proc/PID/schedstat (run time in ns) and /proc/PID/stat (utime+stime ticks);
  - wake-ups per door, per second and per minute (voluntary context switches: one per blocking
    wait that blocked); an idle door has one thing due each minute, the status bar's minutes;
  - one door's CPU and wake-ups in the menu's line input (read_line, a wait_key loop);
  - that door's key echo latency over loopback in the line input (send a key, time until its
    echo arrives, timed by bench/echo_time), min/median/max of the keys of the round, and beside
    it the same measure of `echo_time --echo` (a process that only echoes, on a socket pair of its
    own): what the machine costs with no door in it.
Every figure is printed per round and as min/median/max over the rounds. No byte rates are
printed (had there been any, MB would be 10^6 bytes).

Usage: bench_idle.py [--bin DIR] [--doors 1000] [--rounds 3] [--seconds 120] [--keys 200]
Targets: 1,000 doors together at most 1% of one core; at most about one wake-up a minute per door
(the minute's refresh; nothing else is due); echo median below 0.3 ms among them.
"""
import argparse
import fcntl
import os
import pty
import re
import resource
import selectors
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


class Reader:
    """One thread reads every door's terminal and caller socket, so no door ever blocks on output."""

    def __init__(self):
        self.sel = selectors.DefaultSelector()
        self.lock = threading.Condition()
        self.wake_r, self.wake_w = os.pipe()
        self.sel.register(self.wake_r, selectors.EVENT_READ, None)
        threading.Thread(target=self._run, daemon=True).start()

    def add(self, fd, sink):
        with self.lock:
            self.sel.register(fd, selectors.EVENT_READ, sink)
        os.write(self.wake_w, b"x")

    def remove(self, fd):
        with self.lock:
            try:
                self.sel.unregister(fd)
            except (KeyError, ValueError):
                pass

    def _run(self):
        while True:
            for key, _ in self.sel.select():
                if key.data is None:
                    os.read(self.wake_r, 4096)
                    continue
                try:
                    data = os.read(key.fd, 65536)
                except OSError:
                    data = b""
                with self.lock:
                    if not data:
                        try:
                            self.sel.unregister(key.fd)
                        except (KeyError, ValueError):
                            pass
                    if key.data is not True:
                        key.data(data)
                    self.lock.notify_all()


class Door:
    def __init__(self, bin_dir, cwd, node, reader, monitor_dir, idle_minutes):
        self.reader = reader
        self.caller, door_end = socket.socketpair()
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        env = dict(os.environ, ADSHOW_LINK="socket:%d" % door_end.fileno(), TERM="xterm",
                   ADSHOW_MONITOR=monitor_dir)
        self.proc = subprocess.Popen(
            [os.path.join(bin_dir, "adshow"), "/N%d" % node, "--idle=%d" % idle_minutes], cwd=cwd, stdin=slave, stdout=slave,
            stderr=slave, pass_fds=[door_end.fileno()], env=env, start_new_session=True)
        os.close(slave)
        door_end.close()
        self.master = master
        self.received = bytearray()
        self.closed = False
        reader.add(master, True)  # the sysop's terminal: read and thrown away
        reader.add(self.caller.fileno(), self._caller_data)

    def _caller_data(self, data):
        if data:
            self.received += data
        else:
            self.closed = True

    def wait_text(self, text, timeout=60.0):
        deadline = time.monotonic() + timeout
        with self.reader.lock:
            while text.encode() not in ANSI.sub(b"", bytes(self.received)):
                left = deadline - time.monotonic()
                if left <= 0 or self.closed:
                    raise TimeoutError("no %r from door %d" % (text, self.proc.pid))
                self.reader.lock.wait(left)

    def wait_quiet(self, quiet=0.5, timeout=30.0):
        deadline = time.monotonic() + timeout
        with self.reader.lock:
            while time.monotonic() < deadline:
                n = len(self.received)
                self.reader.lock.wait(quiet)
                if len(self.received) == n:
                    return
        raise TimeoutError("door %d kept sending" % self.proc.pid)

    def counters(self):
        """(schedstat run time s, stat utime+stime s, voluntary context switches)"""
        pid = self.proc.pid
        with open("/proc/%d/schedstat" % pid) as f:
            ns = int(f.read().split()[0])
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        ticks = int(fields[11]) + int(fields[12])
        with open("/proc/%d/status" % pid) as f:
            vol = int(re.search(r"voluntary_ctxt_switches:\s*(\d+)", f.read()).group(1))
        return ns / 1e9, ticks / CLK_TCK, vol

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        self.reader.remove(self.caller.fileno())

    def reap(self):
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.reader.remove(self.master)
        self.caller.close()
        os.close(self.master)


def measure(doors, seconds):
    before = [d.counters() for d in doors]
    t0 = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - t0
    after = [d.counters() for d in doors]
    sched = sum(a[0] - b[0] for a, b in zip(after, before))
    stat = sum(a[1] - b[1] for a, b in zip(after, before))
    wakes = sum(a[2] - b[2] for a, b in zip(after, before))
    return {"cpu_sched_pct": 100 * sched / wall, "cpu_stat_pct": 100 * stat / wall,
            "wakeups_per_door_s": wakes / wall / len(doors),
            "wakeups_per_door_min": 60 * wakes / wall / len(doors)}


def echo_latency(timer, caller, keys):
    """Times `keys` keys on the socket `caller` with bench/echo_time, a C++ program given the
    socket, so that the figure is the door's and the kernel's, not this interpreter's."""
    out = subprocess.run([timer, str(caller.fileno()), str(keys)], pass_fds=[caller.fileno()],
                         stdout=subprocess.PIPE, check=True, timeout=60 + keys).stdout
    samples = [float(line) for line in out.split()]
    return {"echo_min_ms": min(samples), "echo_median_ms": statistics.median(samples),
            "echo_max_ms": max(samples)}


def door_echo_latency(timer, door, keys):
    door.reader.remove(door.caller.fileno())
    try:
        return echo_latency(timer, door.caller, keys)
    finally:
        door.reader.add(door.caller.fileno(), door._caller_data)


class EchoAnchor:
    """`echo_time --echo` on a socket pair of its own: a process that only echoes keys."""

    def __init__(self, program):
        self.caller, end = socket.socketpair()
        self.proc = subprocess.Popen([program, "--echo", str(end.fileno())], pass_fds=[end.fileno()])
        end.close()

    def stop(self):
        self.caller.close()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def spread(values):
    return "min %.3f  median %.3f  max %.3f" % (min(values), statistics.median(values), max(values))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=os.environ.get("ADSHOW_BIN_DIR", os.path.join(here, "..", "build", "default")))
    ap.add_argument("--source", default=os.environ.get("ADSHOW_SOURCE_DIR", os.path.join(here, "..")))
    ap.add_argument("--doors", type=int, default=1000)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=120.0, help="length of each measurement")
    ap.add_argument("--keys", type=int, default=200, help="keys per round for the echo latency")
    ap.add_argument("--line-input", action="store_true",
                    help="all doors wait at the menu's line input instead of the press-any-key wait")
    ap.add_argument("--idle-minutes", type=int, default=60,
                    help="the doors' inactivity limit (--idle), longer than the whole run")
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    args.source = os.path.abspath(args.source)
    if args.doors < 1:
        ap.error("--doors takes 1 or more")
    timer = os.path.join(args.bin, "bench", "echo_time")
    if not os.access(timer, os.X_OK):
        sys.exit(f"bench_idle: {timer} not built")
    # Two descriptors per door here (the sysop's terminal and the caller's socket).
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = 3 * args.doors + 64
    if soft < want:
        if hard != resource.RLIM_INFINITY and hard < want:
            ap.error("--doors %d needs %d descriptors; the hard limit is %d" % (args.doors, want, hard))
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))

    nodes = 250  # node numbers per monitor directory
    where = "line input" if args.line_input else "key wait"
    rounds = []
    with tempfile.TemporaryDirectory(prefix="adshow-bench-") as tmp:
        door_dir(tmp, 600, args.source)
        reader = Reader()
        doors = []
        anchor = None
        try:
            for n in range(args.doors):
                monitor_dir = os.path.join(tmp, "monitors-%d" % (n // nodes))
                if n % nodes == 0:
                    os.mkdir(monitor_dir, 0o700)
                doors.append(Door(args.bin, tmp, n % nodes + 1, reader, monitor_dir, args.idle_minutes))
            for d in doors:
                d.wait_text("Press A Key!")
            for d in doors:
                d.wait_quiet(quiet=0.2)
            time.sleep(2)  # start-up work (paints, monitor sockets) is over
            probe = doors[0]
            # The probe door (with --line-input every door) goes on to the menu's line input.
            for d in doors if args.line_input else [probe]:
                d.caller.sendall(b"x")
            for d in doors if args.line_input else [probe]:
                d.wait_text("Version 1.0")
                d.wait_quiet(quiet=0.2)
            rest = doors[1:] or doors
            anchor = EchoAnchor(timer)
            for r in range(args.rounds):
                key_wait = measure(rest, args.seconds)
                key_wait["cpu_sched_pct"] *= args.doors / len(rest)  # scaled to all N doors
                key_wait["cpu_stat_pct"] *= args.doors / len(rest)
                line = measure([probe], args.seconds / 2)
                echo = door_echo_latency(timer, probe, args.keys)
                echo["anchor_median_ms"] = echo_latency(timer, anchor.caller, args.keys)["echo_median_ms"]
                rounds.append((key_wait, line, echo))
                print("round %d: %d doors at the %s: cpu %.3f%% of one core (schedstat), "
                      "%.3f%% (stat), wake-ups %.3f/min per door | one door at the line input: "
                      "cpu %.4f%%, wake-ups %.3f/min | echo min %.3f median %.3f max %.3f ms" % (
                          r + 1, args.doors, where, key_wait["cpu_sched_pct"], key_wait["cpu_stat_pct"],
                          key_wait["wakeups_per_door_min"], line["cpu_sched_pct"],
                          line["wakeups_per_door_min"], echo["echo_min_ms"], echo["echo_median_ms"],
                          echo["echo_max_ms"]) + " (anchor median %.3f ms)" % echo["anchor_median_ms"], flush=True)
        finally:
            if anchor:
                anchor.stop()
            for d in doors:
                d.stop()
            for d in doors:
                d.reap()

    print("over %d rounds of %.0f s:" % (len(rounds), args.seconds))
    print("  %d doors at the %s, %% of one core (schedstat): %s" % (
        args.doors, where, spread([k["cpu_sched_pct"] for k, _, _ in rounds])))
    print("  %d doors at the %s, %% of one core (stat):      %s" % (
        args.doors, where, spread([k["cpu_stat_pct"] for k, _, _ in rounds])))
    print("  wake-ups per minute per door at the %s:        %s" % (where, spread(
        [k["wakeups_per_door_min"] for k, _, _ in rounds])))
    print("  one door at the line input, %% of one core:           %s" % spread(
        [l["cpu_sched_pct"] for _, l, _ in rounds]))
    print("  wake-ups per minute, one door at the line input:     %s" % spread(
        [l["wakeups_per_door_min"] for _, l, _ in rounds]))
    print("  key echo median over loopback, ms:                   %s" % spread(
        [e["echo_median_ms"] for _, _, e in rounds]))
    print("  key echo max over loopback, ms:                      %s" % spread(
        [e["echo_max_ms"] for _, _, e in rounds]))
    print("  key echo median of the anchor (echo only), ms:       %s" % spread(
        [e["anchor_median_ms"] for _, _, e in rounds]))
    cpu = statistics.median(k["cpu_sched_pct"] for k, _, _ in rounds) * 1000 / args.doors
    wakes = max(k["wakeups_per_door_min"] for k, _, _ in rounds)
    echo = statistics.median(e["echo_median_ms"] for _, _, e in rounds)
    # The minute's refresh is due once a minute: a window of a minute may hold two of them.
    minutes = args.seconds / 60
    allowed = (int(minutes) + 1) / minutes
    ok = cpu <= 1 and wakes <= allowed and echo < 0.3
    print("targets (1,000 doors <= 1%% of a core, at most one wake-up per minute's refresh per door, "
          "i.e. <= %.2f/min over %.0f s; echo median < 0.3 ms): %s" % (allowed, args.seconds, "met" if ok else "NOT met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
