# SPDX-License-Identifier: MIT
"""adpreview: display files through the kit's emulator onto the start-state local screen."""
import os
import subprocess
from pathlib import Path

import pytest

BIN = Path(os.environ.get("ADSHOW_BIN_DIR", ".")) / "adpreview"

# ESC[2J, yellow on blue "Hi", reset, CR LF, a tab, X, a move to row 3 column 5, a full block;
# the Ctrl-Z ends what is shown.
FIXTURE = b"\x1b[2J\x1b[1;33;44mHi\x1b[0m\r\n\tX\x1b[3;5H\xdb\x1a\x1b[31mnot shown"

BLANK = "200E"  # the window's blank: space in yellow on black
STATUS = "200F"  # row 25: space in white on black


def run(*args, cwd=None):
    return subprocess.run([str(BIN), *map(str, args)], capture_output=True, timeout=20, cwd=cwd)


def expected_cells():
    rows = [["481E", "691E"] + [BLANK] * 78,
            ["2007"] * 7 + ["5807"] + [BLANK] * 72,
            [BLANK] * 4 + ["DB07"] + [BLANK] * 75]
    rows += [[BLANK] * 80 for _ in range(21)]
    rows.append([STATUS] * 80)
    return "".join(" ".join(r) + "\n" for r in rows) + "cursor 6 3 window 1 1 80 24\n"


@pytest.fixture
def fixture(tmp_path):
    p = tmp_path / "1.ANS"
    p.write_bytes(FIXTURE)
    return p


def test_cells_exact(fixture):
    r = run("--cells", fixture)
    assert r.returncode == 0, r.stderr
    assert r.stderr == b""
    assert r.stdout.decode("ascii") == expected_cells()


def test_empty_file_shows_the_start_screen(tmp_path):
    p = tmp_path / "empty.ans"
    p.write_bytes(b"")
    r = run("--cells", p)
    lines = r.stdout.decode().splitlines()
    assert r.returncode == 0
    assert len(lines) == 26
    assert all(line == " ".join([BLANK] * 80) for line in lines[:24])
    assert lines[24] == " ".join([STATUS] * 80)
    assert lines[25] == "cursor 1 1 window 1 1 80 24"


def test_text_and_colour(fixture):
    text = run("--text", fixture).stdout.decode("utf-8").split("\n")
    assert text[:4] == ["Hi", "       X", "    \u2588", ""]
    assert len(text) == 26  # 25 rows, each ended by a newline

    colour = run(fixture).stdout.decode("utf-8")
    first = colour.split("\n")[0]
    assert first.startswith("\x1b[0;93;44mHi\x1b[0;93;40m ")  # yellow on blue, then on black
    assert first.endswith("\x1b[0m")
    assert "\u2588" in colour


def test_files_follow_one_another_unless_each(tmp_path, fixture):
    second = tmp_path / "2.ANS"
    second.write_bytes(b"YZ")
    together = run("--text", fixture, second).stdout.decode().split("\n")
    assert together[2] == "    \u2588YZ"

    each = run("--text", "--each", fixture, second).stdout.decode().split("\n")
    assert each[0] == f"==> {fixture} <=="
    assert each[1] == "Hi"
    assert each[27] == f"==> {second} <=="
    assert each[28] == "YZ"


def test_missing_file_is_a_clear_error(tmp_path, fixture):
    missing = tmp_path / "nope.ans"
    r = run("--cells", fixture, missing)
    assert r.returncode != 0
    assert r.stdout == b""
    assert str(missing).encode() in r.stderr
    assert b"No such file" in r.stderr

    r = run(tmp_path)
    assert r.returncode != 0
    assert b"Is a directory" in r.stderr


def test_usage_errors():
    r = run()
    assert r.returncode == 2
    assert b"usage: adpreview" in r.stderr
    r = run("--bogus", "x")
    assert r.returncode == 2
    assert b"unknown option --bogus" in r.stderr
