#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""How soon the real adshow ends when a caller reading at full speed hangs up in the middle of a
huge ad: a 6 GB ad (corpus art, then a sparse rest of NUL bytes, made in a temporary folder and
removed after) to a caller on a socket, read as fast as it comes for --seconds, then the socket
closed. The figure is the time from the close to the door's exit, in ms, min/median/max over the
rounds (target: within 100 ms), with how much of the ad the caller had.

Usage: hangup_bench.py [--bin DIR] [--rounds 5] [--seconds 1.0] [--door-socket blocking|nonblocking]
(--door-socket as link_bench.py's: `nonblocking` is the socket on which the door sends the ad's
runs from the file itself.)
"""
import argparse
import pathlib
import socket
import statistics
import sys
import tempfile
import threading
import time

from link_bench import Session, door_dir, spread

AD_BYTES = 6_000_000_000


def one_round(bin_dir, d, seconds, blocking=True):
    s = Session(bin_dir, d, "pty", blocking=blocking)
    s.to_menu()
    s.caller.sendall(b"4\r")
    buf = bytearray(1 << 20)
    received = 0
    s.caller.settimeout(30)
    stop_at = time.monotonic() + seconds
    while time.monotonic() < stop_at:
        n = s.caller.recv_into(buf)
        if n == 0:
            sys.exit("the door closed the link early")
        received += n
    ended = []
    waiter = threading.Thread(target=lambda: ended.append((s.proc.wait(), time.monotonic())))
    waiter.start()
    hung_up = time.monotonic()
    s.caller.close()
    waiter.join(60)
    if not ended:
        s.proc.kill()
        sys.exit("the door did not end within 60 s")
    return (ended[0][1] - hung_up) * 1000, received


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", default="build/default", type=pathlib.Path)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--seconds", type=float, default=1.0)
    ap.add_argument("--door-socket", choices=("blocking", "nonblocking"), default="blocking")
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        d, _ = door_dir(pathlib.Path(tmp), 1)
        with open(d / "4.ANS", "r+b") as f:
            f.truncate(AD_BYTES)
        times, got = [], []
        for r in range(a.rounds):
            ms, received = one_round(a.bin.resolve(), d, a.seconds, a.door_socket == "blocking")
            times.append(ms)
            got.append(received / 1e6)
            print(f"round {r + 1}: hung up after {received / 1e6:.0f} MB of {AD_BYTES / 1e6:.0f} MB, "
                  f"the door ended in {ms:.1f} ms", flush=True)
    print(f"{a.bin}: door ended {spread(times)} ms after the hang-up (min/median/max, target <= 100), "
          f"caller had read {spread(got, '{:.0f}')} MB")


if __name__ == "__main__":
    main()
