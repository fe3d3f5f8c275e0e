# SPDX-License-Identifier: MIT
"""admon is at least as strict as the door about whose socket folder it uses: another user's
folder set up in a shared, sticky temporary directory (as root's own, or as a third user's) is
refused with a reason, before anything is sent to it, and with no escape byte printed. Text that
does come from a door (a REFUSED reason, a caller's name) reaches the terminal only through the
printable filter; and a door that takes no connections never hangs the listing."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import pytest

import door
import unprivileged

HERE = pathlib.Path(__file__).resolve().parent
NOBODY = 65534
# What a fake door might try on the sysop's terminal: clipboard write, title, clear, C1 CSI.
NASTY = "x\x1b]52;c;cm0gLXJmIH4=\x07\x1b]0;owned\x07\x1b[2J\x9b31m\x1bPq"

needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="needs root to act as another user")


@pytest.fixture
def shared_tmp(monkeypatch):
    """A sticky, world-writable temporary directory, as /tmp is; admon finds its folder there by
    itself (door.Door passes on this process's environment)."""
    monkeypatch.delenv("ADSHOW_MONITOR", raising=False)
    monkeypatch.delenv("XDG_RUNTIME_DIR", raising=False)
    d = tempfile.mkdtemp(prefix="adshow-shared-", dir="/tmp")
    os.chmod(d, 0o1777)
    yield pathlib.Path(d)
    shutil.rmtree(d, ignore_errors=True)


class FakeDoor:
    def __init__(self, folder, mode, text="", uid=None):
        def become():
            if uid is not None:
                os.setgid(uid)
                os.setuid(uid)
        self.folder = pathlib.Path(folder)
        python, script = sys.executable, HERE / "fake_door.py"
        if uid is not None:
            python = unprivileged.reachable(python, uid, copy=False)
            script = unprivileged.reachable(script, uid, mode="r")
        self.proc = subprocess.Popen([str(python), str(script), str(folder), mode, text], cwd="/",
                                     stdout=subprocess.PIPE, preexec_fn=become)
        assert self.proc.stdout.readline() == b"ready\n"

    def received(self):
        log = self.folder / "received.log"
        return log.read_bytes() if log.exists() else b""

    def close(self):
        self.proc.kill()
        self.proc.wait()


def admon_env(tmpdir, monitor=None):
    env = dict(os.environ, TMPDIR=str(tmpdir), TERM="xterm")
    env.pop("XDG_RUNTIME_DIR", None)
    env.pop("ADSHOW_MONITOR", None)
    if monitor:
        env["ADSHOW_MONITOR"] = str(monitor)
    return env


def list_doors(env):
    return subprocess.run([str(door.binary("admon"))], env=env, capture_output=True, timeout=60)


def watch_node(env):
    """admon 1 on a pty (watching needs a terminal): its exit code and every byte it wrote."""
    p = door.Door(program="admon", args=["1"], env=env)
    try:
        code = p.wait_exit()
        return code, bytes(p.raw)
    finally:
        p.close()


def assert_refused_as_nobodys(env, fake):
    """Both the listing and the watch refuse the folder as user 65534's, print no escape byte, and
    send the fake door nothing."""
    r = list_doors(env)
    code, raw = watch_node(env)
    for out in (r.stdout + r.stderr, raw):
        assert b"\x1b" not in out and b"\x9b" not in out, out
    assert r.returncode == 1 and code == 1, (r.stdout, r.stderr, raw)
    reason = r.stderr.decode()
    assert f"belongs to user {NOBODY}" in reason and "not using it" in reason, reason
    assert b"belongs to user" in raw
    assert fake.received() == b"", "admon connected to the fake door"


@needs_root
@pytest.mark.parametrize("posing_as", ["root", "a third user"])
def test_a_folder_another_user_set_up_is_refused(shared_tmp, posing_as):
    # As root's own default folder, or as the folder the README tells root to name for user 1001.
    name = "adshow-0" if posing_as == "root" else "adshow-1001"
    fake = FakeDoor(shared_tmp / name, "hello", NASTY, uid=NOBODY)
    try:
        env = admon_env(shared_tmp, None if posing_as == "root" else shared_tmp / name)
        assert_refused_as_nobodys(env, fake)
    finally:
        fake.close()


@needs_root
@pytest.mark.parametrize("spelling", ["{f}/.", "{f}/./", "{w}/./adshow-0", "{f}/sub/..", "{w}/../{wn}/adshow-0/sub/../."])
def test_no_spelling_of_the_folder_makes_it_roots(shared_tmp, spelling):
    """Another user's fake of root's own folder, named to root's admon in other words: admon
    judges the folder it opened (its owner, its real name and parent), not the text."""
    folder = shared_tmp / "adshow-0"
    fake = FakeDoor(folder, "hello", NASTY, uid=NOBODY)
    try:
        sub = folder / "sub"
        sub.mkdir()
        os.chown(sub, NOBODY, NOBODY)
        named = spelling.format(f=folder, w=shared_tmp, wn=shared_tmp.name)
        env = admon_env(shared_tmp, named)
        assert_refused_as_nobodys(env, fake)
    finally:
        fake.close()


@needs_root
def test_text_from_a_door_is_filtered(shared_tmp):
    """Root's own folder and a program of root's own: admon talks to it, but shows its words only
    as printable text."""
    folder = shared_tmp / "adshow-0"
    fake = FakeDoor(folder, "refuse", NASTY)
    try:
        r = list_doors(admon_env(shared_tmp))
        code, raw = watch_node(admon_env(shared_tmp))
    finally:
        fake.close()
    assert b"refused: x?]52;c;cm0gLXJmIH4=?" in r.stdout, r.stdout
    assert code == 1 and b"refused: x?]52" in raw
    for out in (r.stdout + r.stderr, raw):
        assert b"\x1b" not in out and b"\x07" not in out and b"\xc2\x9b" not in out and b"\x9b" not in out, out

    (folder / "node1.sock").unlink()
    fake = FakeDoor(folder, "hello", "Eve\x1b[2J\x07")
    try:
        r = list_doors(admon_env(shared_tmp))
    finally:
        fake.close()
    assert r.returncode == 0
    line = [l for l in r.stdout.decode().splitlines() if l.strip().startswith("1 ")]
    assert line and line[0].split()[1].startswith("Eve\u2190[2J\u2022"), r.stdout  # CP437 glyphs
    assert b"\x1b" not in r.stdout and b"\x07" not in r.stdout


def test_a_door_that_takes_no_connections_does_not_hang_the_listing(tmp_path):
    import socket
    folder = tmp_path / "mon"
    fake = FakeDoor(folder, "stuck")
    queued = []
    try:
        # Fill the door's queue, as monitors waiting on a stopped door would.
        for _ in range(8):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.setblocking(False)
            try:
                s.connect(str(folder / "node1.sock"))
            except BlockingIOError:
                s.close()
                break
            queued.append(s)
        started = time.monotonic()
        r = list_doors(admon_env(tmp_path, folder))
        took = time.monotonic() - started
    finally:
        for s in queued:
            s.close()
        fake.close()
    print(f"listing ended in {took:.2f} s")
    assert took < 10
    assert b"takes no connections" in r.stdout, r.stdout + r.stderr
