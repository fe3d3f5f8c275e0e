# SPDX-License-Identifier: MIT
"""The benchmark scripts run as bench/README.md shows them, from the source folder with a relative
--bin, on the smallest sizes: they start the door in folders of their own, so every path given must
still hold there. Figures are not checked (benchmarks never pass or fail on speed)."""

import os
import subprocess
import sys

import pytest

import corpus
import door

SCRIPTS = [
    ("caller_cpu.py", ["--mb", "1", "--rounds", "1"]),
    ("bench_monitor.py", ["--mb", "1", "--rounds", "1", "--monitors", "1"]),
    ("bench_idle.py", ["--doors", "1", "--rounds", "1", "--seconds", "1", "--keys", "5"]),
    ("link_bench.py", ["--rounds", "1", "--mb", "1", "--only-throughput", "--warmup", "0"]),
    ("memory_bench.py", ["--mb", "1", "--links", "socket,stdio", "--mappings"]),
    ("emu_compare.py", ["--rounds", "1", "--mb", "1"]),
    ("file_runs_bench.py", ["--rounds", "1", "--mb", "1", "--warmup", "0"]),
]

# Scripts that drive a benchmark binary, and the first one they look for.
NEEDS = {"emu_compare.py": "bench_emu_feed", "file_runs_bench.py": "file_runs", "bench_idle.py": "echo_time"}


@pytest.mark.parametrize("script, args", SCRIPTS, ids=[s for s, _ in SCRIPTS])
def test_bench_script_takes_a_relative_bin(script, args):
    corpus.require()
    rel = os.path.relpath(door.BIN_DIR.resolve(), door.SOURCE_DIR)
    env = {k: v for k, v in os.environ.items() if k not in ("ADSHOW_BIN_DIR", "ADSHOW_SOURCE_DIR")}
    r = subprocess.run([sys.executable, f"bench/{script}", "--bin", rel, *args], cwd=door.SOURCE_DIR, env=env,
                       capture_output=True, text=True, timeout=300)
    needed = door.BIN_DIR.resolve() / "bench" / NEEDS.get(script, "")
    if script in NEEDS and not needed.is_file():
        # A build without benchmarks (the sanitizer preset): the script says so, naming the full path.
        assert (r.returncode, r.stderr.strip()) == (1, f"{script[:-3]}: {needed} not built")
        return
    assert r.returncode == 0, r.stdout[-2000:] + r.stderr[-4000:]
