# SPDX-License-Identifier: MIT
"""adstat on logs a door never writes: days that no calendar has are unreadable lines, counted and
never a row; a line of 200 MB without a line end is one unreadable line, and adstat's memory stays
where it is for a small log (its peak resident size, read loosely from the kernel)."""

import os
import subprocess

import door

AD = "node=1 pid=10 ad ad=1 file=1.ANS seconds=4 until=key\n"


def peak_kib(*args):
    """Runs adstat and gives its exit code, output and peak resident size (KiB)."""
    p = subprocess.Popen([str(door.binary("adstat")), *map(str, args)], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    return p.returncode, out.decode(), usage.ru_maxrss


def test_days_that_do_not_exist_are_unreadable_lines(tmp_path):
    log = tmp_path / "ADSHOW.LOG"
    days = ["2026-02-28", "2026-02-29", "2026-02-30", "2026-04-31", "2024-02-29", "2100-02-29", "2000-02-29"]
    log.write_text("".join(f"{d}T08:00:00+01:00 {AD}" for d in days))
    r = subprocess.run([str(door.binary("adstat")), "--by=day", str(log)], capture_output=True, timeout=60)
    out = r.stdout.decode()
    rows = [l.split()[0] for l in out.splitlines() if l[:4].isdigit()]
    assert rows == ["2000-02-29", "2024-02-29", "2026-02-28"], out
    assert "lines: 7 read, 4 unreadable" in out, out
    assert b"4 lines not readable (the first is line 2)" in r.stderr, r.stderr


def test_a_line_of_200_mb_costs_no_memory(tmp_path):
    small = tmp_path / "small.log"
    small.write_text(f"2026-12-22T08:00:00+01:00 {AD}" * 3)
    # Sparse: 200 MB of NUL bytes with no line end, then good lines after it.
    big = tmp_path / "big.log"
    with open(big, "wb") as f:
        f.truncate(200_000_000)
        f.seek(0, os.SEEK_END)
        f.write(b"\n" + f"2026-12-22T08:00:00+01:00 {AD}".encode() * 3)
    endless = tmp_path / "endless.log"
    with open(endless, "wb") as f:
        f.write(f"2026-12-22T08:00:00+01:00 {AD}".encode())
        f.truncate(200_000_000)

    code, out, base = peak_kib(small)
    assert code == 0 and "lines: 3 read, 0 unreadable" in out, out
    for log, lines in ((big, "lines: 4 read, 1 unreadable"), (endless, "lines: 2 read, 1 unreadable")):
        code, out, peak = peak_kib(log)
        print(f"{log.name}: peak {peak} KiB, a small log's {base} KiB")
        assert code == 0 and lines in out, out
        assert " 1.ANS " in out, out
        # Loosely: the line is 200 MB; holding it would show here as hundreds of MB.
        assert peak < base + 16 * 1024, (peak, base)
