#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Figures of the caller's link, with the real adshow and the caller on a socket (socket:FD):

  - a 10 MB ad (real ANSI art from the corpus, joined) through the door to a reading client, in
    MB/s (MB = 10^6 bytes), beside `cat` of the same file into the same kind of socket, the two
    interleaved in each round; the ratio of each round is the figure, min/median/max over the
    rounds (target >= 0.25: the door also emulates every byte for the sysop, whose terminal is a
    pseudo-terminal that a thread reads);
  - write system calls on the link per MB sent (strace, a separate run; target <= 300);
  - the idle door's CPU at the menu over 30 s (target < 1% of one core);
  - key-to-echo latency at the menu over loopback, median and 99th percentile (target < 1 ms).

Usage: link_bench.py [--bin DIR] [--before DIR] [--rounds 7] [--seconds 30] [--keys 300] [--mb 10]
                     [--sysop pty|none] [--only-throughput]
The sysop's terminal is a drained pseudo-terminal by default (the door paints it), or none.
With --before, a second build (e.g. of an older commit) shows the ad in the same rounds, beside
the same `cat`. Beside the peak resident memory, the door's private memory and PSS after the
rounds, and the peak size of its spool (the memory file where the bytes sent but not yet drawn on
the sysop's screen wait: shared memory of the kernel's, not the door's resident memory), sampled
every millisecond while the ad is shown.
"""
import argparse
import os
import pathlib
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent
CORPUS = pathlib.Path(os.environ.get("ADSHOW_CORPUS_DIR", SOURCE.parent / "shared" / "corpus" / "ansi"))
CLK_TCK = os.sysconf("SC_CLK_TCK")
SGR = re.compile(rb"\x1b\[[0-9;]*m")
PROMPT = b"Press Any Key"
MENU = b"Your choice"


ESCAPE_ENDS = {**{ord(c): "text" for c in "ABCHK78"}, ord("["): "control"}
CONTROL_ENDS = set(b"ABCDHfJKmnrsu")


def position_queries(data):
    """How many control sequences ending in 'n' (answered with the cursor position) the door's
    emulator finds in `data`, read from the text state with its transitions."""
    state, n = "text", 0
    for b in data:
        if state == "text":
            state = "escape" if b == 0x1B else "text"
        elif state == "escape":
            state = ESCAPE_ENDS.get(b, "escape")
        elif b in CONTROL_ENDS:
            state = "text"
            n += b == ord("n")
    return n


def big_ad(path, mb, without_queries=False):
    """Corpus files up to their first Ctrl-Z (SAUCE follows it), joined to `mb` MB; with
    `without_queries`, only the files in which the door answers no position query."""
    parts = []
    for f in sorted(CORPUS.iterdir()):
        if f.suffix.lower() in (".ans", ".asc", ".diz", ".ice") and f.is_file():
            data = f.read_bytes().split(b"\x1a", 1)[0]
            if data and not (without_queries and position_queries(data)):
                parts.append(data + b"\x1b[0m\r\n")
    if not parts:
        sys.exit(f"no ANSI files in {CORPUS}")
    want = mb * 1_000_000
    out = bytearray()
    while len(out) < want:
        for p in parts:
            out += p
            if len(out) >= want:
                break
    del out[want:]
    path.write_bytes(bytes(out))
    return len(out)


def door_dir(tmp, ad_bytes_mb, without_queries=False):
    d = tmp / "door"
    shutil.copytree(SOURCE / "examples", d, ignore=shutil.ignore_patterns("*.py", "__pycache__", "ADSHOW.LOG"))
    for f in (SOURCE / "examples" / "dropfiles" / "remote").iterdir():
        shutil.copy(f, d / f.name)
    (d / "AD.CFG").write_bytes(b"Orbax Hall BBS\r\nNed Vortan\r\nDOOR.SYS\r\n0\r\n")
    size = big_ad(d / "4.ANS", ad_bytes_mb, without_queries)
    return d, size


class Session:
    """adshow with the caller on a socket pair; the sysop's pty (if any) drained by a thread."""

    def __init__(self, bin_dir, d, sysop, wrap=()):
        a, self.caller = socket.socketpair()
        env = dict(os.environ, ADSHOW_LINK=f"socket:{a.fileno()}", TERM="xterm-256color")
        self.master = None
        if sysop == "pty":
            self.master, slave = os.openpty()
            io = dict(stdin=slave, stdout=slave, stderr=slave)
        else:
            slave = None
            io = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.proc = subprocess.Popen([*wrap, str(bin_dir / "adshow")], cwd=d, env=env, pass_fds=(a.fileno(),),
                                     start_new_session=True, **io)
        a.close()
        if slave is not None:
            os.close(slave)
            threading.Thread(target=self._drain, daemon=True).start()
        self.buf = bytearray()

    def _drain(self):
        while True:
            try:
                if not os.read(self.master, 1 << 16):
                    return
            except OSError:
                return

    def read_until(self, needle, timeout=60, start=0, at_least=0):
        """Reads until `needle` has come after `start`, colour changes between its letters ignored
        (the door writes its prompts in random colours). The search starts once `at_least` bytes
        have come, so a long stream is read as plainly as cat's is."""
        deadline = time.monotonic() + timeout
        while True:
            if len(self.buf) - start >= at_least:
                tail = SGR.sub(b"", bytes(self.buf[max(start, len(self.buf) - 4096):]))
                if needle in tail:
                    return
            self.caller.settimeout(max(0.01, deadline - time.monotonic()))
            data = self.caller.recv(1 << 20)
            if not data:
                raise RuntimeError(f"link closed waiting for {needle!r}")
            self.buf += data

    def to_menu(self):
        self.read_until(b"Press A Key!")
        self.caller.sendall(b"x")
        self.read_until(MENU)

    def show_ad(self, size):
        """Sends the choice, reads the ad (`size` bytes) to the prompt; gives (bytes, seconds)."""
        start = len(self.buf)
        t0 = time.monotonic()
        self.caller.sendall(b"4\r")
        self.read_until(PROMPT, timeout=600, start=start, at_least=size)
        return len(self.buf) - start, time.monotonic() - t0

    def back_to_menu(self):
        start = len(self.buf)
        self.caller.sendall(b"x")
        self.read_until(MENU, start=start)

    def quit(self):
        """From the menu."""
        self.caller.sendall(b"Q\r")
        self.read_until(b"Press Any Key For", timeout=30)
        self.caller.sendall(b"x")
        self.proc.wait(timeout=30)
        self.caller.close()
        if self.master is not None:
            os.close(self.master)


def cat_rate(path):
    """`cat` of the file into a socket pair, read as the door's caller is read; (bytes, seconds)."""
    a, b = socket.socketpair()
    t0 = time.monotonic()
    cat = subprocess.Popen(["cat", str(path)], stdout=a)
    a.close()
    n = 0
    while True:
        data = b.recv(1 << 20)
        if not data:
            break
        n += len(data)
    cat.wait()
    secs = time.monotonic() - t0
    b.close()
    return n, secs


def spread(values, fmt="{:.1f}"):
    v = sorted(values)
    return "/".join(fmt.format(x) for x in (v[0], statistics.median(v), v[-1]))


def peak_resident_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def memory_kib(pid):
    """Private memory (clean + dirty) and PSS, KiB, from smaps_rollup."""
    got = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("Private_Clean", "Private_Dirty", "Pss"):
                got[key] = int(rest.split()[0])
    return got.get("Private_Clean", 0) + got.get("Private_Dirty", 0), got.get("Pss", 0)


class SpoolSampler:
    """The peak storage of the door's spool (memfd "adshow-spool"), sampled while it runs."""

    def __init__(self, pid):
        self.pid, self.peak, self._stop = pid, 0, threading.Event()
        self._thread = None

    def _size(self):
        total = 0
        try:
            for fd in os.listdir(f"/proc/{self.pid}/fd"):
                path = f"/proc/{self.pid}/fd/{fd}"
                try:
                    if os.readlink(path).startswith("/memfd:adshow-spool"):
                        total += os.stat(path).st_blocks * 512
                except OSError:
                    pass
        except OSError:
            pass
        return total

    def __enter__(self):
        self._stop.clear()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        return self

    def _run(self):
        while not self._stop.is_set():
            self.peak = max(self.peak, self._size())
            time.sleep(0.001)

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.environ.get("ADSHOW_BIN_DIR", str(SOURCE / "build" / "default")))
    ap.add_argument("--before", help="a second build directory measured in the same rounds")
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--keys", type=int, default=300)
    ap.add_argument("--mb", type=int, default=10)
    ap.add_argument("--sysop", choices=("pty", "none"), default="pty")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--warmup", type=int, default=1, help="rounds run first and not counted")
    ap.add_argument("--only-throughput", action="store_true")
    ap.add_argument("--without-queries", action="store_true",
                    help="leave out the corpus files in which the door answers position queries")
    args = ap.parse_args()
    bin_dir = pathlib.Path(args.bin).resolve()

    tmp = pathlib.Path(tempfile.mkdtemp(prefix="link-bench-"))
    try:
        d, size = door_dir(tmp, args.mb, args.without_queries)
        queries = position_queries((d / "4.ANS").read_bytes())
        print(f"adshow: {bin_dir / 'adshow'}; ad: {size / 1e6:.1f} MB of corpus art with {queries} position "
              f"queries; sysop terminal: {args.sysop}")

        # Throughput beside cat: each round shows the ad once per build and cats the file once.
        builds = [("door", bin_dir)]
        if args.before:
            builds.insert(0, ("before", pathlib.Path(args.before).resolve()))
        sessions = {name: Session(b, d, args.sysop) for name, b in builds}
        samplers = {name: SpoolSampler(sessions[name].proc.pid) for name, _ in builds}
        for sess in sessions.values():
            sess.to_menu()
        rates = {name: [] for name, _ in builds}
        ratios = {name: [] for name, _ in builds}
        cat_rates = []
        for r in range(-args.warmup, args.rounds):
            secs_of = {}
            for name, _ in builds:
                sess = sessions[name]
                if r > -args.warmup:
                    sess.back_to_menu()
                with samplers[name]:
                    got, secs_of[name] = sess.show_ad(size)
            n_cat, cat_secs = cat_rate(d / "4.ANS")
            if r < 0:
                continue  # warming up: caches, the reader thread, the CPU's clock
            cat_rates.append(n_cat / cat_secs / 1e6)
            for name, _ in builds:
                rates[name].append(got / secs_of[name] / 1e6)
                ratios[name].append(rates[name][-1] / cat_rates[-1])
        print(f"throughput, MB = 10^6 bytes, min/median/max over {args.rounds} rounds after {args.warmup} not counted "
              f"({got} bytes to the caller per round):")
        print(f"  cat {spread(cat_rates)} MB/s")
        for name, b in builds:
            pid = sessions[name].proc.pid
            private, pss = memory_kib(pid)
            print(f"  {name} ({b}): {spread(rates[name])} MB/s; ratio {name}/cat of the same round "
                  f"{spread(ratios[name], '{:.3f}')} (target >= 0.25)")
            print(f"    peak resident memory after the rounds {peak_resident_mib(pid):.2f} MiB (target at most 4 MB, "
                  f"flat in the ad's size); private {private} KiB, PSS {pss} KiB; spool's peak "
                  f"{samplers[name].peak / 2**20:.2f} MiB")
        s = sessions.pop("door")
        for sess in sessions.values():
            sess.back_to_menu()
            sess.quit()
        if args.only_throughput:
            s.back_to_menu()
            s.quit()
            return

        # Idle CPU at the menu.
        s.back_to_menu()
        time.sleep(1)
        c0, t0 = cpu_seconds(s.proc.pid), time.monotonic()
        time.sleep(args.seconds)
        c1, t1 = cpu_seconds(s.proc.pid), time.monotonic()
        print(f"idle at the menu: {100 * (c1 - c0) / (t1 - t0):.3f}% of one core over {t1 - t0:.0f} s (target < 1%)")

        # Key-to-echo latency: a digit, then backspace (echoed as BS SP BS), over and over.
        lat = []
        for i in range(args.keys):
            key = b"1" if i % 2 == 0 else b"\b"
            want = b"1" if key == b"1" else b"\b \b"
            start = len(s.buf)
            t = time.perf_counter()
            s.caller.sendall(key)
            s.read_until(want, timeout=10, start=start)
            lat.append((time.perf_counter() - t) * 1000)
        lat.sort()
        print(f"key-to-echo: median {statistics.median(lat):.3f} ms, 99th percentile "
              f"{lat[int(len(lat) * 0.99) - 1]:.3f} ms over {len(lat)} keys (target median < 1 ms)")
        s.quit()

        # Write calls on the link per MB, counted by strace in a run of its own.
        if shutil.which("strace"):
            log = tmp / "strace.log"
            s = Session(bin_dir, d, args.sysop, wrap=("strace", "-f", "-e", "trace=sendto,write", "-o", str(log)))
            s.to_menu()
            start_calls = len([ln for ln in log.read_text(errors="replace").splitlines() if "sendto(" in ln])
            got, _ = s.show_ad(size)
            lines = log.read_text(errors="replace").splitlines()
            calls = len([ln for ln in lines if "sendto(" in ln]) - start_calls
            s.back_to_menu()
            s.quit()
            print(f"link writes: {calls} for {got / 1e6:.1f} MB = {calls / (got / 1e6):.1f} per MB "
                  f"(target <= 300)")
        else:
            print("link writes: strace not installed")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
