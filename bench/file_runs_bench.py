#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The link's file runs alone, on the caller's socket as a board hands it over (blocking) and as
the door makes its own (non-blocking): a 10 MB ad of the corpus joined sent by `file_runs` (the
link's transmit_file_run in runs of --run bytes, or transmit_file_some offered each run until it
is taken, "never waiting") into a socket pair read as fast as a client
reads, beside `cat` and `sendfile_cat` of the same file into the same kind of socket, all
interleaved in each round. MB/s (10^6 bytes) and the ratio to `cat` of the same round,
min/median/max over the rounds; then system calls per MB of each (strace, runs of their own,
from the open of the file on).

Usage: file_runs_bench.py [--bin DIR] [--rounds 7] [--mb 10] [--run 262144] [--warmup 1]
"""
import argparse
import pathlib
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import link_bench

WAYS = [
    ("blocking, raw", ["--way=blocking"]),
    ("blocking, telnet", ["--way=blocking", "--telnet"]),
    ("blocking, telnet, sender's copy", ["--way=blocking", "--telnet", "--copy"]),
    ("blocking, raw, never waiting", ["--way=blocking", "--some"]),
    ("non-blocking, raw", ["--way=nonblocking"]),
    ("non-blocking, telnet", ["--way=nonblocking", "--telnet"]),
    ("through the send buffer", ["--way=buffer"]),
]


def rate(path, program):
    """`program` FILE into a socket pair, read into one buffer as fast as the socket gives;
    (bytes, seconds) from the start of the program to the end of its output."""
    a, b = socket.socketpair()
    buf = memoryview(bytearray(1 << 20))
    t0 = time.monotonic()
    p = subprocess.Popen([*program, str(path)], stdout=a)
    a.close()
    n = 0
    while True:
        got = b.recv_into(buf)
        if not got:
            break
        n += got
    secs = time.monotonic() - t0
    p.wait()
    b.close()
    return n, secs


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", default="build/default")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--mb", type=int, default=10)
    ap.add_argument("--run", type=int, default=256 * 1024)
    ap.add_argument("--warmup", type=int, default=1)
    args = ap.parse_args()
    bench = pathlib.Path(args.bin).resolve() / "bench"
    driver, anchor = bench / "file_runs", bench / "sendfile_cat"
    for p in (driver, anchor):
        if not p.is_file():
            sys.exit(f"file_runs_bench: {p} not built")
    with tempfile.TemporaryDirectory(prefix="adshow-file-runs-") as tmp:
        tmp = pathlib.Path(tmp)
        ad = tmp / "ad.ans"
        size = link_bench.big_ad(ad, args.mb)
        programs = [("cat", ("cat",)), ("sendfile_cat", (str(anchor),))]
        programs += [(name, (str(driver), f"--run={args.run}", *flags)) for name, flags in WAYS]
        rates = {name: [] for name, _ in programs}
        ratios = {name: [] for name, _ in programs}
        for r in range(args.warmup + args.rounds):
            got = {}
            for name, program in programs:
                n, secs = rate(ad, program)
                if n != size and name not in ("cat", "sendfile_cat") and "telnet" not in name:
                    sys.exit(f"file_runs_bench: {name} sent {n} bytes of {size}")
                got[name] = size / secs / 1e6
            if r < args.warmup:
                continue
            for name in got:
                rates[name].append(got[name])
                ratios[name].append(got[name] / got["cat"])
        print(f"{size / 1e6:.1f} MB ad, runs of {args.run} bytes, {args.rounds} rounds (min/median/max):")
        print(f"{'':34} {'MB/s':>24} {'ratio to cat':>20}")
        for name, _ in programs:
            ratio = "" if name == "cat" else link_bench.spread(ratios[name], "{:.2f}")
            print(f"{name:34} {link_bench.spread(rates[name]):>24} {ratio:>20}")
        raw = statistics.median(rates["blocking, raw"])
        for name in ("blocking, telnet", "blocking, telnet, sender's copy"):
            print(f"{name} / blocking, raw at the median: {statistics.median(rates[name]) / raw:.2f}")
        if shutil.which("strace"):
            print("system calls per MB (strace):")
            for name, program in programs:
                calls = link_bench.anchor_syscalls(tmp, program, ad)
                print(f"  {name:32} {calls / (size / 1e6):8.1f}")
        else:
            print("system calls: strace not installed")


if __name__ == "__main__":
    main()
