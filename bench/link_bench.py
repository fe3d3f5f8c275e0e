#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Figures of the caller's link, with the real adshow and the caller on a socket (socket:FD):

  - 10 MB ads (real ANSI art from the corpus, joined) through the door to a reading client, in
    MB/s (MB = 10^6 bytes), beside `cat` and `sendfile_cat` (the kernel's file-to-socket copy, the
    physical limit) of the same file into the same kind of socket, all interleaved in each round;
    the ratios of each round are the figures, min/median/max over the rounds. Three ads, each in
    every round: `corpus` (the corpus files joined, with the position queries they hold),
    `queries` (the same with a position query before every corpus file, so queries run to the
    end) and `plain` (only the corpus files that hold no query). The door also emulates every
    byte for the sysop, whose terminal is a pseudo-terminal that a thread reads. Each ad goes
    through two doors in the same round: the raw link (`socket:FD`) and the telnet-framed one
    (`socket:FD:telnet`, each FFh doubled); telnet/raw is the raw door's time for the ad over the
    telnet door's (the same ad's bytes, whatever the doubling adds);
  - system calls per MB sent, of the door from the choice to the prompt after the ad, beside
    those of `cat` and `sendfile_cat` from their open of the file (strace, runs of their own);
  - the idle door's CPU at the menu over 30 s (target < 1% of one core);
  - key-to-echo latency at the menu over loopback, median and 99th percentile (target < 1 ms).

Usage: link_bench.py [--bin DIR] [--rounds 7] [--seconds 30] [--keys 300] [--mb 10] [--sysop pty|none]
                     [--ads corpus,queries,plain] [--links raw,telnet] [--only-throughput]
                     [--door-socket blocking|nonblocking]
The door's end of the socket is as a board hands it over (blocking) by default; `nonblocking` hands
it over not blocking.
The sysop's terminal is a drained pseudo-terminal by default (the door paints it), or none.
After the rounds, for each door (raw and telnet): its peak resident memory (VmHWM), PSS and
private memory, and the peak size of its spool (the memory file where the bytes sent but not yet
drawn on the sysop's screen wait: shared memory of the kernel's, not the door's resident memory),
sampled every millisecond while the ad is shown; the two doors run side by side, so the pages of
the program they share count in neither's private memory (memory_bench.py measures one door
alone). Idle CPU, key echo and system calls are those of the raw link.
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
SYSCALL = re.compile(r"^\d+\s+([a-z_0-9]+)\(")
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


ADS = {"corpus": "4", "queries": "5", "plain": "6"}  # the ad's menu choice: N.ANS


def corpus_pieces(kind):
    """The corpus files up to their first Ctrl-Z (SAUCE follows it), each ended with a colour reset
    and a line end; `plain`: only those in which the door answers no position query; `queries`:
    each with a position query in front."""
    parts = []
    for f in sorted(CORPUS.iterdir()):
        if f.suffix.lower() in (".ans", ".asc", ".diz", ".ice") and f.is_file():
            data = f.read_bytes().split(b"\x1a", 1)[0]
            if not data or (kind == "plain" and position_queries(data)):
                continue
            parts.append((b"\x1b[6n" if kind == "queries" else b"") + data + b"\x1b[0m\r\n")
    if not parts:
        sys.exit(f"no ANSI files in {CORPUS}")
    return parts


def big_ad(path, mb, kind="corpus"):
    """The pieces of `kind` joined, over and over, to `mb` MB."""
    parts = corpus_pieces(kind)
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


def door_dir(tmp, ad_bytes_mb, kinds=("corpus",)):
    """The door's folder with the ads of `kinds` as their N.ANS; gives it and the ads' sizes."""
    d = tmp / "door"
    if not d.exists():
        shutil.copytree(SOURCE / "examples", d, ignore=shutil.ignore_patterns("*.py", "__pycache__", "ADSHOW.LOG"))
        for f in (SOURCE / "examples" / "dropfiles" / "remote").iterdir():
            shutil.copy(f, d / f.name)
        (d / "AD.CFG").write_bytes(b"Orbax Hall BBS\r\nNed Vortan\r\nDOOR.SYS\r\n0\r\n")
    sizes = {k: big_ad(d / f"{ADS[k]}.ANS", ad_bytes_mb, k) for k in kinds}
    return d, sizes


LINKS = {"raw": "", "telnet": ":telnet"}  # the suffix of socket:FD for each kind of link


READ_SIZE = 1 << 20  # the most one read of the caller takes, for the door and the anchors alike
TAIL_KEPT = 64 * 1024  # what the door's caller keeps of what came, to find its prompts in


class Session:
    """adshow with the caller on a socket pair (`suffix`: of its socket:FD link); the sysop's pty
    (if any) drained by a thread."""

    def __init__(self, bin_dir, d, sysop, wrap=(), suffix="", blocking=True):
        a, self.caller = socket.socketpair()
        a.setblocking(blocking)
        env = dict(os.environ, ADSHOW_LINK=f"socket:{a.fileno()}{suffix}", TERM="xterm-256color")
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
        self.start_reading()

    def start_reading(self):
        """The caller's reader, once its socket is had."""
        self.received = 0  # bytes from the door so far
        self.tail = bytearray()  # the last of them (at least TAIL_KEPT once that many came)
        self.chunk = bytearray(READ_SIZE)
        self.view = memoryview(self.chunk)

    def _drain(self):
        while True:
            try:
                if not os.read(self.master, 1 << 16):
                    return
            except OSError:
                return

    def read_until(self, needle, timeout=60, start=0, at_least=0):
        """Reads until `needle` has come after `start` (a count of bytes received), colour changes
        between its letters ignored (the door writes its prompts in random colours). The search
        starts once `at_least` bytes have come; the bytes go into one reused buffer and only the
        last of them are kept, so a long stream is read exactly as cat's is (see read_into)."""
        deadline = time.monotonic() + timeout
        while True:
            if self.received - start >= at_least:
                lo = max(start, self.received - 4096) - (self.received - len(self.tail))
                if needle in SGR.sub(b"", bytes(self.tail[max(0, lo):])):
                    return
            self.caller.settimeout(max(0.01, deadline - time.monotonic()))
            n = self.caller.recv_into(self.chunk)
            if not n:
                raise RuntimeError(f"link closed waiting for {needle!r}")
            self.received += n
            self.tail += self.view[:n]
            if len(self.tail) > 2 * TAIL_KEPT:
                del self.tail[:-TAIL_KEPT]

    def to_menu(self):
        self.read_until(b"Press A Key!")
        self.caller.sendall(b"x")
        self.read_until(MENU)

    def show_ad(self, size, choice="4"):
        """Sends the choice, reads the ad (`size` bytes) to the prompt; gives (bytes, seconds)."""
        start = self.received
        t0 = time.monotonic()
        self.caller.sendall(choice.encode() + b"\r")
        self.read_until(PROMPT, timeout=600, start=start, at_least=size)
        return self.received - start, time.monotonic() - t0

    def back_to_menu(self):
        start = self.received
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


def read_into(sock):
    """Reads `sock` to its end as the door's caller reads an ad: READ_SIZE at most per call, into
    one reused buffer; the count of bytes."""
    chunk = bytearray(READ_SIZE)
    n = 0
    while True:
        got = sock.recv_into(chunk)
        if not got:
            return n
        n += got


def cat_rate(path, program=("cat",)):
    """`cat` (or another program given the file) into a socket pair, read as the door's caller is
    read; (bytes, seconds)."""
    a, b = socket.socketpair()
    t0 = time.monotonic()
    cat = subprocess.Popen([*program, str(path)], stdout=a)
    a.close()
    n = read_into(b)
    cat.wait()
    secs = time.monotonic() - t0
    b.close()
    return n, secs


def strace_lines(log):
    return log.read_text(errors="replace").splitlines() if log.exists() else []


def anchor_syscalls(tmp, program, path):
    """System calls of `program` FILE into a socket pair from its open of the file to its end."""
    log = tmp / "anchor.strace"
    a, b = socket.socketpair()
    p = subprocess.Popen(["strace", "-f", "-o", str(log), *program, str(path)], stdout=a)
    a.close()
    while b.recv(1 << 20):
        pass
    p.wait()
    b.close()
    lines = strace_lines(log)
    opened = next((i for i, ln in enumerate(lines) if "openat(" in ln and str(path) in ln), 0)
    return sum(1 for ln in lines[opened:] if "(" in ln and "+++" not in ln and "---" not in ln)


def spread(values, fmt="{:.1f}"):
    v = sorted(values)
    return "/".join(fmt.format(x) for x in (v[0], statistics.median(v), v[-1]))


def peak_resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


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
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--keys", type=int, default=300)
    ap.add_argument("--mb", type=int, default=10)
    ap.add_argument("--sysop", choices=("pty", "none"), default="pty")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--warmup", type=int, default=1, help="rounds run first and not counted")
    ap.add_argument("--only-throughput", action="store_true")
    ap.add_argument("--ads", default=",".join(ADS), help="which ads, of " + ", ".join(ADS))
    ap.add_argument("--without-queries", action="store_true", help="the same as --ads plain")
    ap.add_argument("--links", default=",".join(LINKS), help="which links of the door, of " + ", ".join(LINKS))
    ap.add_argument("--only-syscalls", action="store_true", help="only the system calls per MB")
    ap.add_argument("--syscall-rounds", type=int, default=1,
                    help="runs under strace for the system calls of each ad and link (the median is shown)")
    ap.add_argument("--door-socket", choices=("blocking", "nonblocking"), default="blocking",
                    help="how the door's end of the socket is handed over")
    args = ap.parse_args()
    bin_dir = pathlib.Path(args.bin).resolve()
    kinds = ["plain"] if args.without_queries else [k for k in args.ads.split(",") if k]
    for k in kinds:
        if k not in ADS:
            ap.error(f"unknown ad {k}; known: {', '.join(ADS)}")
    links = [link for link in args.links.split(",") if link]
    for link in links:
        if link not in LINKS:
            ap.error(f"unknown link {link}; known: {', '.join(LINKS)}")
    if not links:
        ap.error("no link given")
    sendfile_cat = bin_dir / "bench" / "sendfile_cat"
    anchors = {"cat": ("cat",)}
    if sendfile_cat.exists():
        anchors["sendfile"] = (str(sendfile_cat),)
    else:
        print(f"no {sendfile_cat}: build the benchmarks for the sendfile anchor")

    tmp = pathlib.Path(tempfile.mkdtemp(prefix="link-bench-"))
    try:
        d, sizes = door_dir(tmp, args.mb, kinds)
        print(f"adshow: {bin_dir / 'adshow'}; sysop terminal: {args.sysop}; door's socket: {args.door_socket}; "
              "ads of corpus art:")
        for k in kinds:
            data = (d / f"{ADS[k]}.ANS").read_bytes()
            print(f"  {k:8} {sizes[k] / 1e6:.1f} MB, {position_queries(data)} position queries")

        blocking = args.door_socket == "blocking"
        if not args.only_syscalls:
            # Throughput: in each round every ad is shown once by each door and each anchor sends its
            # file once.
            doors = {link: Session(bin_dir, d, args.sysop, suffix=LINKS[link], blocking=blocking) for link in links}
            spools = {link: SpoolSampler(s.proc.pid) for link, s in doors.items()}
            for s in doors.values():
                s.to_menu()
            rates = {(k, who): [] for k in kinds for who in (*links, *anchors)}
            times = {(k, link): [] for k in kinds for link in links}
            got = {}
            first = True
            for r in range(-args.warmup, args.rounds):
                for k in kinds:
                    measured, took = {}, {}
                    for link, s in doors.items():
                        if not first:
                            s.back_to_menu()
                        with spools[link]:
                            got[(k, link)], took[link] = s.show_ad(sizes[k], ADS[k])
                        measured[link] = got[(k, link)] / took[link] / 1e6
                    first = False
                    for who, program in anchors.items():
                        n, secs = cat_rate(d / f"{ADS[k]}.ANS", program)
                        measured[who] = n / secs / 1e6
                    if r < 0:
                        continue  # warming up: caches, the reader thread, the CPU's clock
                    for who, v in measured.items():
                        rates[(k, who)].append(v)
                    for link in links:
                        times[(k, link)].append(took[link])
            print(f"throughput, MB = 10^6 bytes, MB/s of the bytes the caller got and ratios of the same round, "
                  f"min/median/max over {args.rounds} rounds after {args.warmup} not counted:")
            for k in kinds:
                line = f"  {k:8}"
                for who in (*links, *anchors):
                    line += f" {'door' if who == 'raw' else who} {spread(rates[(k, who)])};"
                for link in links:
                    name = "door" if link == "raw" else link
                    for who in anchors:
                        line += f" {name}/{who} {spread([a / b for a, b in zip(rates[(k, link)], rates[(k, who)])], '{:.3f}')};"
                if "raw" in links and "telnet" in links:
                    line += (" telnet/raw "
                             f"{spread([a / b for a, b in zip(times[(k, 'raw')], times[(k, 'telnet')])], '{:.3f}')};")
                print(line.rstrip(";") + "  (bytes to the caller: " +
                      ", ".join(f"{link} {got[(k, link)]}" for link in links) + ")")
            for link, s in doors.items():
                peak = peak_resident_kib(s.proc.pid)
                private, pss = memory_kib(s.proc.pid)
                print(f"{link} door's memory after the rounds: peak resident {peak * 1024 / 1e6:.2f} MB = "
                      f"{peak / 1024:.2f} MiB (target at most 4 MB, flat in the ad's size), private {private} KiB, "
                      f"PSS {pss} KiB; the spool's peak (shared memory, not resident in the door) "
                      f"{spools[link].peak / 2**20:.2f} MiB")
            for link, s in doors.items():
                if link != "raw" or args.only_throughput:
                    s.back_to_menu()
                    s.quit()
            if args.only_throughput:
                return
            if "raw" in doors:  # idle and key echo on the raw link
                s = doors["raw"]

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
                    start = s.received
                    t = time.perf_counter()
                    s.caller.sendall(key)
                    s.read_until(want, timeout=10, start=start)
                    lat.append((time.perf_counter() - t) * 1000)
                lat.sort()
                print(f"key-to-echo: median {statistics.median(lat):.3f} ms, 99th percentile "
                      f"{lat[int(len(lat) * 0.99) - 1]:.3f} ms over {len(lat)} keys (target median < 1 ms)")
                s.quit()

        # System calls per MB, counted by strace in runs of their own: the door's from the choice
        # to the prompt after the ad (its link writes among them), the anchors' from their open
        # of the file to their end.
        if shutil.which("strace"):
            print(f"system calls per MB sent (strace, min/median/max over {args.syscall_rounds} runs; "
                  "the commonest calls per MB at the median run):")
            for k in kinds:
                anchor = {who: anchor_syscalls(tmp, program, d / f"{ADS[k]}.ANS") / (sizes[k] / 1e6)
                          for who, program in anchors.items()}
                for link in links:
                    runs = []
                    for _ in range(args.syscall_rounds):
                        log = tmp / "door.strace"
                        s = Session(bin_dir, d, args.sysop, suffix=LINKS[link], wrap=("strace", "-f", "-o", str(log)),
                                    blocking=blocking)
                        s.to_menu()
                        time.sleep(0.5)
                        before = len(strace_lines(log))
                        sent, _ = s.show_ad(sizes[k], ADS[k])
                        time.sleep(0.5)
                        lines = strace_lines(log)[before:]
                        s.back_to_menu()
                        s.quit()
                        names = {}
                        for ln in lines:
                            m = SYSCALL.match(ln)
                            if m and "+++" not in ln and "---" not in ln:
                                names[m.group(1)] = names.get(m.group(1), 0) + 1
                        runs.append((sum(names.values()) / (sent / 1e6), names, sent / 1e6))
                    runs.sort(key=lambda r: r[0])
                    per_mb, names, mb = runs[len(runs) // 2]
                    writes = sum(n for name, n in names.items() if name in ("sendto", "write", "writev"))
                    top = sorted(names.items(), key=lambda kv: -kv[1])[:6]
                    line = (f"  {k:8} {'door' if link == 'raw' else link} {spread([r[0] for r in runs])} "
                            f"({writes / mb:.1f} of them writes; " +
                            ", ".join(f"{name} {n / mb:.1f}" for name, n in top) + ")")
                    for who, v in anchor.items():
                        line += f"; {who} {v:.1f}"
                    print(line + " per MB")
        else:
            print("system calls: strace not installed")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
