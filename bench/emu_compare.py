#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The emulator's speed beside the anchors of ../shared/perf/emu_bench.c, in one run, interleaved:

  - bench_emu_feed (ansi_write onto the cell model, 4 KiB pieces) against `emu_bench switch` (a
    loop that only reads and switches on each byte), both on the joined corpus repeated in memory
    to --mb MB;
  - `adpreview --cells` as a whole program (start, read, emulate, print) on the joined corpus
    repeated to --mb MB in a file, against `emu_bench vterm` (libvterm, 8-bit mode) on that file;
  - the same two on a made-up stream dense in cursor moves and colour changes (positions,
    relative moves, colour sequences of one to three fields, one to three characters between).

The joined corpus is every corpus file up to its first Ctrl-Z, in MANIFEST.tsv order. MB is 10^6
bytes throughout. Prints each round and then min / median / max of every rate and ratio.

Usage: emu_compare.py [--bin DIR] [--before DIR] [--emu-bench PATH] [--rounds 5] [--mb 50]
"""
import argparse
import os
import pathlib
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent
SHARED = SOURCE.parent / "shared"
CORPUS = pathlib.Path(os.environ.get("ADSHOW_CORPUS_DIR", SHARED / "corpus" / "ansi"))
EMU_BENCH_C = SHARED / "perf" / "emu_bench.c"


def joined_corpus():
    manifest = CORPUS / "MANIFEST.tsv"
    if not manifest.is_file():
        sys.exit(f"emu_compare: no corpus manifest at {manifest}")
    lines = manifest.read_text(encoding="utf-8").splitlines()
    names = [line.split("\t", 1)[0] for line in lines[1:] if line.strip()]
    return b"".join((CORPUS / n).read_bytes().split(b"\x1a", 1)[0] for n in names)


def dense_stream():
    """About 1 MB dense in cursor moves and colour changes, with a few characters between them:
    positions, relative moves, colour sequences of one to three fields, the same every run."""
    rng = random.Random(20261225)
    out = bytearray()
    while len(out) < 1_000_000:
        k = rng.randrange(8)
        if k == 0:
            s = f"\x1b[{rng.randint(1, 25)};{rng.randint(1, 80)}H"
        elif k == 1:
            s = f"\x1b[{rng.choice((0, 1))};{30 + rng.randrange(8)};{40 + rng.randrange(8)}m"
        elif k == 2:
            s = f"\x1b[{rng.randint(1, 12)}{rng.choice('ABCD')}"
        elif k == 3:
            s = f"\x1b[{30 + rng.randrange(8)}m"
        else:
            s = chr(0xB0 + rng.randrange(4)) * rng.randint(1, 3)
        out += s.encode("latin-1")
    return bytes(out)


def build_emu_bench(tmp):
    exe = tmp / "emu_bench"
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "vterm"], check=True,
                           capture_output=True, text=True).stdout.split()
    subprocess.run(["gcc", "-O2", "-o", str(exe), str(EMU_BENCH_C), *flags], check=True)
    return exe


def rate_of(cmd):
    """MB/s (10^6) from a line `MODE bytes_fed seconds checksum`."""
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.split()
    return int(out[1]) / float(out[2]) / 1e6


TIME = shutil.which("time", path="/usr/bin:/bin")


def whole_program(cmd, size, tmp):
    """MB/s (10^6) of a whole program run on `size` bytes, and its peak resident memory in KiB
    (through /usr/bin/time, whose own memory is small; a child forked from this script would count
    the script's pages; None without it)."""
    report = tmp / "rss"
    wrapped = [TIME, "-f", "%M", "-o", str(report), *cmd] if TIME else cmd
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        done = subprocess.run(wrapped, stdout=null)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"emu_compare: {cmd[0]} failed")
    rss = int(report.read_text().split()[-1]) if TIME else None
    return size / wall / 1e6, rss


def summary(name, values, unit):
    print(f"{name:38} min {min(values):9.2f}  median {statistics.median(values):9.2f}  "
          f"max {max(values):9.2f}  {unit}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=str(SOURCE / "build" / "default"),
                    help="build directory holding adpreview and bench/bench_emu_feed")
    ap.add_argument("--before", help="a second build directory (e.g. of an older commit), measured "
                    "in the same rounds for a before/after comparison")
    ap.add_argument("--emu-bench", help="a built emu_bench (default: built here with gcc -O2)")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--mb", type=float, default=50)
    args = ap.parse_args()
    # Absolute: a bare name would be looked for on PATH.
    builds = [("after", pathlib.Path(args.bin).resolve())] if args.before else [("", pathlib.Path(args.bin).resolve())]
    if args.before:
        builds.insert(0, ("before", pathlib.Path(args.before).resolve()))
    for _, bindir in builds:
        for exe in (bindir / "adpreview", bindir / "bench" / "bench_emu_feed"):
            if not exe.is_file():
                sys.exit(f"emu_compare: {exe} not built")

    with tempfile.TemporaryDirectory(prefix="emu_compare.") as t:
        tmp = pathlib.Path(t)
        emu_bench = pathlib.Path(args.emu_bench).resolve() if args.emu_bench else build_emu_bench(tmp)
        joined = joined_corpus()
        joined_file = tmp / "joined.ans"
        joined_file.write_bytes(joined)
        want = int(args.mb * 1e6)

        def repeated(data, name):
            path = tmp / name
            with open(path, "wb") as out:
                left = want
                while left > 0:
                    left -= out.write(data[:left])
            return path, path.stat().st_size

        big_file, big_size = repeated(joined, "joined_big.ans")
        dense_file, dense_size = repeated(dense_stream(), "dense.ans")
        print(f"joined corpus {len(joined)} bytes; repeated to {big_size} bytes; "
              f"dense stream repeated to {dense_size} bytes; MB = 10^6 bytes")

        rows = {}

        def note(key, value):
            rows.setdefault(key, []).append(value)

        mb = str(args.mb)
        for r in range(args.rounds):
            # Each figure next to its anchor, so that a change of load between them matters less.
            sw = rate_of([str(emu_bench), "switch", str(joined_file), mb, "4096"])
            feeds = [rate_of([str(b / "bench" / "bench_emu_feed"), str(joined_file), mb, "4096"]) for _, b in builds]
            vt = rate_of([str(emu_bench), "vterm", str(big_file), mb, "4096"])
            wholes = [whole_program([str(b / "adpreview"), "--cells", str(big_file)], big_size, tmp) for _, b in builds]
            vt_dense = rate_of([str(emu_bench), "vterm", str(dense_file), mb, "4096"])
            dense_wholes = [whole_program([str(b / "adpreview"), "--cells", str(dense_file)], dense_size, tmp)[0]
                            for _, b in builds]
            note("switch", sw)
            note("vterm", vt)
            note("vterm_dense", vt_dense)
            for (label, _), d in zip(builds, dense_wholes):
                note((label, "adpreview_dense"), d)
                note((label, "ratio_dense"), d / vt_dense)
            line = f"round {r + 1}: switch {sw:6.1f}  vterm {vt:5.1f}"
            for (label, _), an, (ap_rate, rss) in zip(builds, feeds, wholes):
                for k, v in (("ansi", an), ("ratio_switch", an / sw), ("adpreview", ap_rate),
                             ("ratio_vterm", ap_rate / vt), ("rss", rss / 1024 if rss else 0)):
                    note((label, k), v)
                line += (f" | {label + ' ' if label else ''}ansi_write {an:6.1f} ({an / sw:4.2f} of switch)"
                         f"  adpreview {ap_rate:6.1f} ({ap_rate / vt:4.2f} of vterm)")
            line += f" | dense: vterm {vt_dense:5.1f}" + "".join(
                f"  {label + ' ' if label else ''}adpreview {d:6.1f} ({d / vt_dense:4.2f})"
                for (label, _), d in zip(builds, dense_wholes))
            print(line + "  MB/s")
        print()
        summary("emu_bench switch", rows["switch"], "MB/s")
        summary("emu_bench vterm (8-bit)", rows["vterm"], "MB/s")
        summary("emu_bench vterm, dense stream", rows["vterm_dense"], "MB/s")
        for label, _ in builds:
            tag = f"[{label}] " if label else ""
            summary(tag + "ansi_write, 4 KiB pieces", rows[(label, "ansi")], "MB/s")
            summary(tag + "ansi_write / switch", rows[(label, "ratio_switch")], "(target >= 0.8)")
            summary(tag + "adpreview --cells, whole", rows[(label, "adpreview")], "MB/s")
            summary(tag + "adpreview / vterm", rows[(label, "ratio_vterm")], "(target >= 5)")
            summary(tag + "adpreview peak resident", rows[(label, "rss")], "MiB")
            summary(tag + "adpreview --cells, dense stream", rows[(label, "adpreview_dense")], "MB/s")
            summary(tag + "adpreview / vterm, dense stream", rows[(label, "ratio_dense")], "(target >= 3.5)")


if __name__ == "__main__":
    main()
