#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What a UTF-8 caller costs the real door against a code page 437 one, for the same ad: adshow
with the caller on a TCP link (a reading client), an ad made of the corpus files joined (up to each
first Ctrl-Z), shown once per charset. Prints, per charset, the door's CPU time (user + system, from
/proc) from choosing the ad until the door waits again, and the bytes the caller received for it.
Targets: utf8 CPU at most twice cp437's; utf8 bytes at most the raw stream plus the paint's overhead.

Usage: caller_cpu.py [--bin DIR] [--mb 10] [--rounds 3]
"""
import argparse
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent
CORPUS = pathlib.Path(os.environ.get("ADSHOW_CORPUS_DIR", SOURCE.parent / "shared" / "corpus" / "ansi"))
CLK_TCK = os.sysconf("SC_CLK_TCK")


def big_ad(mb):
    parts = [f.read_bytes().split(b"\x1a")[0] for f in sorted(CORPUS.iterdir()) if f.suffix.lower() == ".ans"]
    if not parts:
        sys.exit(f"no corpus in {CORPUS}")
    art = b"".join(parts)
    return art * max(1, (mb << 20) // len(art))


def cpu_seconds(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def drain(conn, quiet):
    """Reads until nothing has come for `quiet` seconds; the bytes read."""
    got = bytearray()
    conn.settimeout(quiet)
    while True:
        try:
            b = conn.recv(1 << 20)
        except socket.timeout:
            return bytes(got)
        if not b:
            return bytes(got)
        got += b


def one(binary, door_dir, charset):
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    env = dict(os.environ, ADSHOW_LINK="tcp:127.0.0.1:%d" % server.getsockname()[1], ADSHOW_MONITOR="off")
    proc = subprocess.Popen([str(binary), f"--charset={charset}"], cwd=door_dir, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        server.settimeout(15)
        conn, _ = server.accept()
        drain(conn, 0.5)
        conn.sendall(b"x")  # the credits
        drain(conn, 0.5)
        before = cpu_seconds(proc.pid)
        conn.sendall(b"1\r")
        got = drain(conn, 1.0)
        cpu = cpu_seconds(proc.pid) - before
        conn.sendall(b"xQ\rx")
        drain(conn, 0.5)
        proc.wait(timeout=15)
        return cpu, len(got)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=str(SOURCE / "build" / "default"))
    ap.add_argument("--mb", type=int, default=10)
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    binary = pathlib.Path(a.bin).resolve() / "adshow"  # the door runs in a folder of its own
    if not binary.is_file():
        sys.exit(f"caller_cpu: {binary} not found (build it, or give --bin)")
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="adshow-caller-cpu-"))
    try:
        door_dir = tmp / "door"
        shutil.copytree(SOURCE / "examples", door_dir, ignore=shutil.ignore_patterns("*.py", "ADSHOW.LOG"))
        for f in (door_dir / "dropfiles" / "remote").iterdir():
            shutil.copy(f, door_dir / f.name)
        (door_dir / "AD.CFG").write_bytes(b"Orbax Hall BBS\r\nNed Vortan\r\nDOOR.SYS\r\n0\r\n")
        ad = big_ad(a.mb)
        (door_dir / "1.ANS").write_bytes(ad)
        results = {"cp437": [], "utf8": []}
        for _ in range(a.rounds):
            for charset in results:
                results[charset].append(one(binary, door_dir, charset))
        print(f"ad: {len(ad)} bytes of corpus art; best of {a.rounds} rounds")
        best = {c: min(r) for c, r in results.items()}
        for c, (cpu, sent) in best.items():
            print(f"  {c:6} door CPU {cpu:6.2f} s   caller received {sent:>10} bytes")
        print(f"  utf8/cp437 CPU ratio {best['utf8'][0] / max(best['cp437'][0], 1e-9):.2f} (target <= 2)")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
