# SPDX-License-Identifier: MIT
"""End-to-end tests of adsetup: the real binary, answers piped into it, in a temporary directory."""

import os
import pathlib
import pty
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import time

import fcntl
import pytest
import termios

import unprivileged

BIN_DIR = pathlib.Path(os.environ.get("ADSHOW_BIN_DIR", ""))
ADSETUP = BIN_DIR / "adsetup"
ADSHOW = BIN_DIR / "adshow"
PROMPTS = b"BBS Name:Sysop Name:Locked Baud Rate 0 If You Do Not Lock Your Ports:"
# Line 3 names no drop-file type the door knows: adsetup writes DOOR.SYS in its place.
OLD = b"Old Board\r\nOld Sysop\r\nPCBOARD.SYS\r\n0\r\n"


@pytest.fixture(autouse=True)
def _binary():
    if not ADSETUP.is_file():
        pytest.fail(f"adsetup not found in ADSHOW_BIN_DIR ({BIN_DIR!s}); set it to the build directory")


@pytest.fixture
def door_dir():
    # Under /tmp and open to all, so that a test may run adsetup as another user.
    d = pathlib.Path(tempfile.mkdtemp(prefix="adsetup-"))
    d.chmod(0o755)
    yield d
    for p in [d, *d.rglob("*")]:
        if p.is_dir() and not p.is_symlink():
            p.chmod(0o755)
    shutil.rmtree(d)


def run(cwd, answers, program=ADSETUP, **kw):
    return subprocess.run([str(program)], cwd=cwd, input=answers, capture_output=True, timeout=20, **kw)


def snapshot(d):
    """Every entry with its kind, mode and contents: the whole state the utility could change."""
    state = {}
    for p in sorted(d.rglob("*")):
        st = os.lstat(p)
        if p.is_symlink():
            state[str(p.relative_to(d))] = ("link", os.readlink(p))
        elif p.is_dir():
            state[str(p.relative_to(d))] = ("dir", st.st_mode & 0o7777)
        else:
            state[str(p.relative_to(d))] = ("file", st.st_mode & 0o7777, p.read_bytes())
    return state


def crlf(*lines):
    return b"".join(line + b"\r\n" for line in lines)


LONG = b"x" * 300


@pytest.mark.parametrize(
    "answers, expected",
    [
        (b"My Board\nAnn Lee\n19200\n", crlf(b"My Board", b"Ann Lee", b"DOOR.SYS", b"19200")),
        (b"My Board\r\nAnn Lee\r\n19200\r\n", crlf(b"My Board", b"Ann Lee", b"DOOR.SYS", b"19200")),
        (b"The  Big Board BBS \nMary Ann Lee\n57600\n",
         crlf(b"The  Big Board BBS ", b"Mary Ann Lee", b"DOOR.SYS", b"57600")),
        (b"\n\n\n", crlf(b"", b"", b"DOOR.SYS", b"")),
        # Not validated: the door rejects the rate when it starts.
        (b"B\nS\n300 baud\n", crlf(b"B", b"S", b"DOOR.SYS", b"300 baud")),
        # Cut to 255 bytes; a CR after the 255th byte is part of the line end, not the answer.
        (LONG + b"\n" + b"y" * 255 + b"\r\n" + b"z" * 256 + b"\r\n",
         crlf(b"x" * 255, b"y" * 255, b"DOOR.SYS", b"z" * 255)),
        # Binary bytes pass through; only LF ends an answer.
        (b"\x00\xff\x1a\x1b[2J\nA\rB\n0", crlf(b"\x00\xff\x1a\x1b[2J", b"A\rB", b"DOOR.SYS", b"0")),
        # A line of several megabytes is read to its end and cut.
        (b"q" * 5_000_000 + b"\nAnn Lee\n0\n", crlf(b"q" * 255, b"Ann Lee", b"DOOR.SYS", b"0")),
    ],
    ids=["plain", "crlf-input", "several-words", "empty", "unchecked-rate", "cut-at-255", "binary",
         "huge-line"],
)
def test_answers_become_the_four_crlf_lines(door_dir, answers, expected):
    cfg = door_dir / "Ad.CFG"
    cfg.write_bytes(OLD + b"a much longer tail that must not survive\r\n" * 50)
    r = run(door_dir, answers)
    assert (r.returncode, r.stdout, r.stderr) == (0, PROMPTS, b"")
    assert cfg.read_bytes() == expected
    assert [p.name for p in door_dir.iterdir()] == ["Ad.CFG"]


# A door set up for another drop file still starts after adsetup ran again: a line 3 that names a
# type is kept as it was written; anything else (read as the door reads it) becomes DOOR.SYS.
@pytest.mark.parametrize("old, line3", [
    (b"B\r\nS\r\nLOCAL\r\n0\r\n", b"LOCAL"),
    (b"B\r\nS\r\ndoor.sys\r\n0\r\n", b"door.sys"),
    (b"B\nS\nDorInfo.Def\n0\n", b"DorInfo.Def"),
    (b"B\rS\rDOOR32.SYS", b"DOOR32.SYS"),
    (b"B\r\nS\r\nDOOR32.SYS ", b"DOOR.SYS"),
    (b"B\r\nS\r\n LOCAL\r\n", b"DOOR.SYS"),
    (b"B\r\nS\r\nDOOR33.SYS\r\n", b"DOOR.SYS"),
    (b"B\r\nS\r\n\r\n0\r\n", b"DOOR.SYS"),
    (b"B\r\nS\r\n", b"DOOR.SYS"),
    (b"", b"DOOR.SYS"),
    (b"B\r\nS\x1a\r\nLOCAL\r\n", b"DOOR.SYS"),
    (b"B\r\n" + b"S" * 300 + b"\r\nLOCAL\r\n", b"LOCAL"),
    (b"B\r\nS\r\nLOCAL" + b"x" * 300 + b"\r\n", b"DOOR.SYS"),
    (b"B\r\n\nS\r\nLOCAL\r\n", b"DOOR.SYS"),
], ids=["LOCAL", "door.sys", "DorInfo.Def-lf", "DOOR32.SYS-cr-last", "trailing-space", "leading-space",
        "unknown", "empty", "two-lines", "empty-file", "ctrl-z-first", "long-line-2", "long-line-3",
        "blank-line-2"])
def test_line_3_is_kept_when_it_names_a_drop_file_type(door_dir, old, line3):
    cfg = door_dir / "AD.CFG"
    cfg.write_bytes(old)
    r = run(door_dir, b"My Board\nAnn Lee\n19200\n")
    assert (r.returncode, r.stdout, r.stderr) == (0, PROMPTS, b"")
    assert cfg.read_bytes() == crlf(b"My Board", b"Ann Lee", line3, b"19200")


@pytest.mark.parametrize("line3", [b"DOOR32.SYS", b"dorinfo.def"])
def test_the_door_keeps_its_drop_file_after_adsetup(door_dir, line3):
    """The door reads the drop file line 3 names, not DOOR.SYS (it would say it cannot open it)."""
    (door_dir / "AD.CFG").write_bytes(crlf(b"B", b"S", line3, b"0"))
    assert run(door_dir, b"My Board\nAnn Lee\n0\n").returncode == 0
    r = subprocess.run([str(ADSHOW), "--log=none"], cwd=door_dir, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=20, env={k: v for k, v in os.environ.items() if k != "ADSHOW_LINK"})
    assert r.returncode == 1
    wanted = b"DOOR32.SYS" if line3 == b"DOOR32.SYS" else b"DORINFO1.DEF"
    assert b"HEY! " + wanted + b" Can't be opened for input!" in r.stderr, r.stderr


@pytest.mark.parametrize("name", ["Ad.CFG", "AD.CFG", "ad.cfg", "aD.cFg"])
def test_any_letter_case_is_found_and_replaced_keeping_name_and_mode(door_dir, name):
    cfg = door_dir / name
    cfg.write_bytes(OLD)
    cfg.chmod(0o640)
    r = run(door_dir, b"My Board\nAnn Lee\n19200\n")
    assert r.returncode == 0, r.stderr
    assert snapshot(door_dir) == {name: ("file", 0o640, crlf(b"My Board", b"Ann Lee", b"DOOR.SYS", b"19200"))}


@pytest.mark.parametrize("others", [[], ["AD.CFG.BAK", "xAD.CFG", "AD.CF"]])
def test_missing_file_stops_before_any_question(door_dir, others):
    for n in others:
        (door_dir / n).write_bytes(OLD)
    before = snapshot(door_dir)
    r = run(door_dir, b"My Board\nAnn Lee\n19200\n")
    assert r.returncode == 2
    assert r.stdout == b""
    assert b"AD.CFG" in r.stderr and b"No such file or directory" in r.stderr
    assert len(r.stderr.splitlines()) == 1
    assert snapshot(door_dir) == before


@pytest.mark.parametrize("answers, asked", [
    (b"", b"BBS Name:"),
    (b"My Board\n", b"BBS Name:Sysop Name:"),
    (b"My Board\r\nAnn Lee\r\n", PROMPTS),
], ids=["none", "one", "two"])
def test_input_ending_early_leaves_old_file_whole(door_dir, answers, asked):
    (door_dir / "AD.CFG").write_bytes(OLD)
    before = snapshot(door_dir)
    r = run(door_dir, answers)
    assert r.returncode != 0
    assert r.stdout == asked
    assert b"AD.CFG left unchanged" in r.stderr
    assert snapshot(door_dir) == before


def test_directory_in_the_way(door_dir):
    (door_dir / "Ad.CFG").mkdir()
    (door_dir / "Ad.CFG" / "keep").write_bytes(b"k")
    before = snapshot(door_dir)
    r = run(door_dir, b"My Board\nAnn Lee\n19200\n")
    assert r.returncode == 21  # EISDIR
    assert r.stdout == b""
    assert b"Ad.CFG" in r.stderr and b"Is a directory" in r.stderr
    assert snapshot(door_dir) == before


def test_names_differing_only_in_case_are_refused(door_dir):
    # The door reads one of them; writing another would lose the sysop's answers.
    (door_dir / "AD.CFG").write_bytes(OLD)
    (door_dir / "ad.cfg").mkdir()
    (door_dir / "Ad.cfg").write_bytes(b"other\r\n")
    before = snapshot(door_dir)
    r = run(door_dir, b"My Board\nAnn Lee\n19200\n")
    assert r.returncode == 1
    assert r.stdout == b""
    assert b"AD.CFG, Ad.cfg, ad.cfg" in r.stderr
    assert snapshot(door_dir) == before


def test_symlink_is_kept_and_its_target_replaced(door_dir):
    shared = door_dir / "shared"
    shared.mkdir()
    shared.chmod(0o755)
    (shared / "board.cfg").write_bytes(OLD)
    (shared / "board.cfg").chmod(0o600)
    (door_dir / "AD.CFG").symlink_to("shared/board.cfg")
    # A second spelling that leads to the same file is no conflict.
    (door_dir / "Ad.CFG").symlink_to("AD.CFG")
    r = run(door_dir, b"My Board\nAnn Lee\n19200\n")
    assert r.returncode == 0, r.stderr
    assert snapshot(door_dir) == {
        "AD.CFG": ("link", "shared/board.cfg"),
        "Ad.CFG": ("link", "AD.CFG"),
        "shared": ("dir", 0o755),
        "shared/board.cfg": ("file", 0o600, crlf(b"My Board", b"Ann Lee", b"DOOR.SYS", b"19200")),
    }


def test_dangling_symlink_is_a_missing_file(door_dir):
    (door_dir / "AD.CFG").symlink_to("nowhere/AD.CFG")
    r = run(door_dir, b"My Board\nAnn Lee\n19200\n")
    assert (r.returncode, r.stdout) == (2, b"")
    assert b"No such file or directory" in r.stderr
    assert snapshot(door_dir) == {"AD.CFG": ("link", "nowhere/AD.CFG")}


def _as_unprivileged():
    # Root passes every mode check, so as root the utility runs as nobody.
    if os.geteuid() == 0:
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)


@pytest.mark.parametrize("dir_mode, file_mode", [(0o555, 0o666), (0o777, 0o444)],
                         ids=["read-only-directory", "read-only-file"])
def test_unwritable_leaves_old_file_and_asks_nothing(door_dir, dir_mode, file_mode):
    cfg = door_dir / "AD.CFG"
    cfg.write_bytes(OLD)
    cfg.chmod(file_mode)
    door_dir.chmod(dir_mode)
    before = snapshot(door_dir)
    r = run(door_dir, b"My Board\nAnn Lee\n19200\n", unprivileged.reachable(ADSETUP), preexec_fn=_as_unprivileged)
    assert r.returncode == 13, r.stderr  # EACCES
    assert r.stdout == b""
    assert b"Permission denied" in r.stderr and len(r.stderr.splitlines()) == 1
    assert snapshot(door_dir) == before


def test_full_disk_leaves_old_file_whole(door_dir):
    # A tiny file system of its own, mounted in a private mount namespace, then filled up.
    if shutil.which("unshare") is None or subprocess.run(
            ["unshare", "-m", "true"], capture_output=True).returncode != 0:
        pytest.skip("needs a private mount namespace (unshare -m) to mount a small tmpfs")
    (door_dir / "full").mkdir()
    (door_dir / "answers").write_bytes(b"x" * 300 + b"\nAnn Lee\n19200\n")
    script = """
        set -e
        mount -t tmpfs -o size=4k tmpfs full
        cd full
        printf 'Old Board\\r\\nOld Sysop\\r\\nPCBOARD.SYS\\r\\n0\\r\\n' > AD.CFG
        head -c 65536 /dev/zero > fill 2>/dev/null || true
        rc=0; "$0" < ../answers > ../out 2> ../err || rc=$?
        echo $rc > ../rc; cp AD.CFG ../after; ls -A > ../listing
    """
    r = subprocess.run(["unshare", "-m", "sh", "-c", script, str(ADSETUP)], cwd=door_dir,
                       capture_output=True, timeout=20)
    if r.returncode != 0:
        pytest.skip("could not mount a small tmpfs: " + r.stderr.decode(errors="replace").strip())
    assert (door_dir / "rc").read_text().strip() == "28"  # ENOSPC
    assert (door_dir / "out").read_bytes() == PROMPTS
    err = (door_dir / "err").read_bytes()
    assert b"No space left on device" in err and b"old file left unchanged" in err
    assert (door_dir / "after").read_bytes() == OLD
    assert (door_dir / "listing").read_text().split() == ["AD.CFG", "fill"]


def _screen_text(screen):
    return "\n".join(line.rstrip() for line in screen.display).strip()


def _read_until(fd, screen, stream, wanted, deadline):
    while time.monotonic() < deadline:
        if wanted in _screen_text(screen):
            return True
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                return wanted in _screen_text(screen)
            if not data:
                break
            stream.feed(data.decode("utf-8", "replace"))
    return wanted in _screen_text(screen)


def test_adshow_starts_on_the_file_adsetup_wrote(door_dir):
    if not ADSHOW.is_file():
        pytest.skip(f"adshow is not built yet in {BIN_DIR}")
    import pyte

    (door_dir / "AD.CFG").write_bytes(OLD)
    (door_dir / "MAIN.ANS").write_bytes(b"\x1b[1;33mPick an ad\x1b[0m\r\n")
    r = run(door_dir, b"My Board\nAnn Lee\n19200\n")
    assert r.returncode == 0, r.stderr

    screen = pyte.Screen(80, 25)
    stream = pyte.Stream(screen)
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(door_dir)
        env = {k: v for k, v in os.environ.items() if k != "ADSHOW_LINK"}
        env["TERM"] = "xterm"
        os.execve(str(ADSHOW), [str(ADSHOW), "/L"], env)
    try:
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        deadline = time.monotonic() + 15
        # The name prompt offers the sysop's name from line 2 of the file.
        if not _read_until(fd, screen, stream, "hit enter for Ann Lee", deadline):
            if "not built yet" in _screen_text(screen):
                pytest.skip("adshow is still a placeholder: " + _screen_text(screen).splitlines()[0])
            pytest.fail("no name prompt; screen:\n" + _screen_text(screen))
        assert "Running door locally" in _screen_text(screen)
        os.write(fd, b"\r")
        assert _read_until(fd, screen, stream, "Press A Key!", deadline), _screen_text(screen)
        assert "not valid" not in _screen_text(screen)
        os.write(fd, b"\x03")
        end = time.monotonic() + 10
        status = None
        while status is None and time.monotonic() < end:
            _read_until(fd, screen, stream, "\x00", time.monotonic() + 0.2)
            done, st = os.waitpid(pid, os.WNOHANG)
            if done:
                status, pid = st, 0
        assert status is not None, "adshow did not end on Ctrl-C"
        assert os.waitstatus_to_exitcode(status) == 255
    finally:
        if pid:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        os.close(fd)
