# SPDX-License-Identifier: MIT
"""The door log end to end: nodes sharing one log, adstat over it in its three forms, standard
error that nobody reads, the caller's own terminal as standard error, many doors appending at once."""

import csv
import fcntl
import io
import json
import os
import pty
import select
import socket
import subprocess
import termios
import threading
import time

import pytest

import door
import logdoor
from linkcaller import Caller, door_sys
from socket_caller import ANSI

# The issue asks for "within a second"; asserted as written, the measured time printed.
HANGUP_END_S = 1.0
# The soak of ten doors: a minute by hand (ADSHOW_LOG_SOAK_S=60), shorter in the suite.
SOAK_S = float(os.environ.get("ADSHOW_LOG_SOAK_S", "4"))


def two_nodes(tmp_path, walk_away):
    """Node 1's caller views ads 2, 1 and 2 and quits; node 2's caller, at the same time, leaves
    from the menu without an ad: by hanging up, or (walk_away="idle") by the inactivity limit."""
    d = logdoor.board(tmp_path)
    log = tmp_path / "shared.log"
    n1, n2 = logdoor.node_dir(tmp_path, 1, "Ann Lee"), logdoor.node_dir(tmp_path, 2, 'Bob "Eve" \x1b[2J')
    extra = ["--idle=1"] if walk_away == "idle" else []
    with logdoor.Node(d, 1, n1, [f"--log={log}"]) as a, logdoor.Node(d, 2, n2, [f"--log={log}", *extra]) as b:
        b.caller.wait_for("Press A Key!")
        b.caller.send("x")
        b.caller.wait_for("Your choice")
        logdoor.view_ads(a.caller, [2, 1, 2])
        logdoor.quit_door(a.caller)
        assert a.wait_exit() == 0
        if walk_away == "idle":
            assert b.wait_exit(timeout=150) == 0
        else:
            b.hang_up()
            assert b.wait_exit() == 0
    return log


def check_counts(log, second_reason):
    recs = logdoor.session_records(log)
    by_node = {n: [(e, f) for (nn, _, e, f) in recs if nn == n] for n in (1, 2)}
    assert [e for e, _ in by_node[1]] == ["start", "menu", "ad", "menu", "ad", "menu", "ad", "menu", "end"]
    assert [f["ad"] for e, f in by_node[1] if e == "ad"] == ["2", "1", "2"]
    start2 = by_node[2][0][1]
    assert start2["name"] == 'Bob "Eve" \x1b[2J' and start2["drop"] == "DOOR.SYS" and start2["rate"] == "38400"
    assert by_node[1][-1][1]["reason"] == "quit" and by_node[2][-1][1]["reason"] == second_reason

    table = logdoor.adstat(log)
    assert table.returncode == 0 and table.stderr == b"", table.stderr
    out = table.stdout.decode()
    rows = {l.split()[0]: l.split() for l in out.splitlines() if l[:3].strip().isdigit()}
    assert rows["2"][1:4] == ["2.ANS", "2", "1"] and rows["1"][1:4] == ["1.ANS", "1", "1"], out
    assert "sessions: 2," in out and f"quit 1, {second_reason} 1" in out, out
    assert "left from the menu without an ad: 1" in out and "0 unreadable" in out
    assert "\x1b" not in out

    c = logdoor.adstat("--csv", log)
    ads_part, sessions_part = c.stdout.decode().split("\n\n")
    ads = {r["ad"]: r for r in csv.DictReader(io.StringIO(ads_part))}
    assert (ads["2"]["shown"], ads["2"]["callers"], ads["1"]["shown"]) == ("2", "1", "1")
    s = next(csv.DictReader(io.StringIO(sessions_part)))
    assert (s["sessions"], s["quit"], s[second_reason], s["without_ad"], s["unreadable"]) == ("2", "1", "1", "1", "0")

    j = json.loads(logdoor.adstat("--json", log).stdout)
    shown = {a["ad"]: (a["shown"], a["callers"]) for a in j["ads"]}
    assert shown == {1: (1, 1), 2: (2, 1)}
    assert j["sessions"]["count"] == 2 and j["sessions"]["ended"]["quit"] == 1
    assert j["sessions"]["ended"][second_reason] == 1 and j["sessions"]["without_ad"] == 1
    # Per node, and the same log on standard input.
    nodes = json.loads(logdoor.adstat("--json", "--by=node", stdin=log.read_bytes()).stdout)
    assert {(a["node"], a["ad"]) for a in nodes["ads"]} == {(1, 1), (1, 2)}


def test_two_nodes_share_one_log_and_adstat_counts_it(tmp_path):
    check_counts(two_nodes(tmp_path, "hangup"), "hang-up")


def test_a_caller_who_walks_away_is_logged_as_inactivity(tmp_path):
    if not logdoor.door_accepts("--idle"):
        pytest.skip("this adshow has no inactivity limit yet (it says nothing of --idle=bogus)")
    check_counts(two_nodes(tmp_path, "idle"), "inactivity")


def blocked_stderr(kind):
    """A descriptor for standard error that takes nothing: a pseudo-terminal nobody reads, or a full
    pipe; both blocking, as boards hand them over. Returns (fd, things to close)."""
    if kind == "pty":
        master, slave = os.openpty()
        attrs = termios.tcgetattr(slave)
        attrs[1] &= ~termios.OPOST
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        keep = [master, slave]
        w = os.open(os.ttyname(slave), os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY)
    else:
        r, slave = os.pipe()
        keep = [r, slave]
        w = os.open(f"/proc/self/fd/{slave}", os.O_WRONLY | os.O_NONBLOCK)
    try:
        while True:
            os.write(w, b"x" * 1024)
    except BlockingIOError:
        pass
    os.close(w)
    assert not fcntl.fcntl(slave, fcntl.F_GETFL) & os.O_NONBLOCK
    return slave, keep


@pytest.mark.parametrize("kind", ["pty", "pipe"])
def test_hang_up_ends_the_door_whatever_stderr_does(tmp_path, kind):
    d = logdoor.board(tmp_path)
    n1 = logdoor.node_dir(tmp_path, 1, "Ann Lee")
    err, keep = blocked_stderr(kind)
    try:
        with logdoor.Node(d, 1, n1, stderr=err) as a:
            a.caller.wait_for("Press A Key!")
            a.caller.send("x")
            a.caller.wait_for("Your choice")
            t = time.monotonic()
            a.hang_up()
            assert a.proc.wait(timeout=15) == 0
            took = time.monotonic() - t
            print(f"{kind}: ended {took:.3f} s after the hang-up")
            assert took < HANGUP_END_S
    finally:
        for fd in keep:
            os.close(fd)
    recs = logdoor.records(d / "ADSHOW.LOG")
    assert recs[-2][2:] == ("message", {"text": "User Hung up!  Returning to BBS!"})
    assert recs[-1][3]["reason"] == "hang-up"


@pytest.mark.parametrize("kind", ["pty", "pipe"])
def test_stdio_caller_hang_up_with_stderr_nobody_reads(tmp_path, kind):
    d = logdoor.board(tmp_path)
    (d / "DOOR.SYS").write_bytes(door_sys(name="Ann Lee"))
    err, keep = blocked_stderr(kind)
    master, slave = pty.openpty()
    try:
        proc = subprocess.Popen([str(door.binary())], cwd=d, env=dict(os.environ, ADSHOW_LINK="stdio"),
                                stdin=slave, stdout=slave, stderr=err, start_new_session=True,
                                preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        got = b""
        deadline = time.monotonic() + logdoor.TIMEOUT
        while b"Press A Key!" not in ANSI.sub(b"", got) and time.monotonic() < deadline:
            if select.select([master], [], [], 0.1)[0]:
                got += os.read(master, 65536)
        assert b"Press A Key!" in ANSI.sub(b"", got)
        t = time.monotonic()
        os.close(master)
        master = None
        assert proc.wait(timeout=15) == 0
        took = time.monotonic() - t
        print(f"stdio, {kind}: ended {took:.3f} s after the hang-up")
        assert took < HANGUP_END_S
    finally:
        if master is not None:
            os.close(master)
        for fd in keep:
            os.close(fd)
    assert logdoor.records(d / "ADSHOW.LOG")[-1][3]["reason"] == "hang-up"


def test_the_callers_own_terminal_never_gets_the_sysops_messages(tmp_path):
    """On boards that run doors on a pseudo-terminal, standard error is the caller's screen."""
    d = logdoor.board(tmp_path)
    (d / "DOOR.SYS").write_bytes(door_sys(name="Ann Lee", minutes=0))
    master, slave = pty.openpty()
    proc = subprocess.Popen([str(door.binary())], cwd=d, env=dict(os.environ, ADSHOW_LINK="stdio"),
                            stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
                            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    os.close(slave)
    got = b""
    try:
        while True:
            if select.select([master], [], [], 0.1)[0]:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    break
                if not data:
                    break
                got += data
            elif proc.poll() is not None:
                break
        assert proc.wait(timeout=15) == 0
    finally:
        os.close(master)
    assert b"outta time" not in got, got
    recs = logdoor.session_records(d / "ADSHOW.LOG")
    assert [r[2] for r in recs] == ["start", "message", "end"]
    assert recs[1][3]["text"] == "Your ran outta time!" and recs[2][3]["reason"] == "time-out"


def test_an_unwritable_log_costs_the_caller_nothing(tmp_path):
    d = logdoor.board(tmp_path)
    n1 = logdoor.node_dir(tmp_path, 1, "Ann Lee")
    with logdoor.Node(d, 1, n1, ["--log=/dev/full"]) as a:
        logdoor.view_ads(a.caller, [1])
        logdoor.quit_door(a.caller)
        assert a.wait_exit() == 0
        warnings = [l for l in a.stderr_text().splitlines() if "log" in l]
    assert warnings == ["adshow: log /dev/full: No space left on device; running without a log"]


def test_log_to_stderr_and_off(tmp_path):
    d = logdoor.board(tmp_path)
    n1 = logdoor.node_dir(tmp_path, 1, "Ann Lee")
    with logdoor.Node(d, 1, n1, ["--log=-"]) as a:
        a.caller.wait_for("Press A Key!")
        a.hang_up()
        assert a.wait_exit() == 0
        lines = [l for l in a.stderr_text().splitlines() if "caller charset" not in l]
    assert [l.split()[3] for l in lines] == ["start", "message", "end"], lines
    assert not (d / "ADSHOW.LOG").exists()
    with logdoor.Node(d, 1, n1, env={"ADSHOW_LOG": "none"}) as a:
        a.caller.wait_for("Press A Key!")
        a.hang_up()
        assert a.wait_exit() == 0
        err = a.stderr_text()
        assert err.endswith("User Hung up!  Returning to BBS!\n") and " node=" not in err, err
    assert not (d / "ADSHOW.LOG").exists()


def test_ten_doors_append_to_one_log_at_once(tmp_path):
    """Each caller types menu answers as fast as the door takes them for SOAK_S seconds, then quits:
    every line in the shared log is whole, and every answer of every door is there once."""
    d = logdoor.board(tmp_path, main_ans=b"menu\r\n")
    log = tmp_path / "soak.log"
    sent = {}

    def caller(node, n):
        n.caller.wait_for("Press A Key!")
        n.caller.send("x")
        count, stop = 0, time.monotonic() + SOAK_S
        while time.monotonic() < stop:
            n.caller.send("".join(f"n{node}-{count + i}\r" for i in range(20)))
            count += 20
            n.caller.settle(quiet=0.01, timeout=0.2)
        n.caller.send("Q\rx")
        sent[node] = count

    nodes = [logdoor.Node(d, i, logdoor.node_dir(tmp_path, i, f"Caller {i}"), [f"--log={log}"]) for i in range(1, 11)]
    try:
        threads = [threading.Thread(target=caller, args=(i + 1, n)) for i, n in enumerate(nodes)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=SOAK_S + 60)
        for n in nodes:
            assert n.wait_exit(timeout=60) == 0
    finally:
        for n in nodes:
            n.close()
    recs = logdoor.records(log)
    for node in range(1, 11):
        choices = [f["choice"] for (nn, _, e, f) in recs if nn == node and e == "menu"]
        assert choices == [f"n{node}-{i}" for i in range(sent[node])] + ["Q"], f"node {node}"
    total = sum(sent.values())
    print(f"{len(recs)} lines from 10 doors in {SOAK_S} s ({total} answers)")
    assert len(logdoor.session_records(log)) == total + 10 * 3  # start, the Q and the end of each
    r = logdoor.adstat("--json", log)
    assert json.loads(r.stdout)["lines"]["unreadable"] == 0


def test_hang_up_ends_the_door_when_the_sysops_terminal_stopped_reading(tmp_path):
    """The sysop's terminal (a pty) stops being read while ads are shown: the last screen waits
    about a second for it, and nothing after that (the restore, the messages on standard error,
    which is that terminal too) waits again."""
    d = logdoor.board(tmp_path)
    (d / "DOOR.SYS").write_bytes(door_sys(name="Ann Lee"))
    a, b = socket.socketpair()
    sysop = door.Door(cwd=d, link=f"socket:{a.fileno()}", pass_fds=(a.fileno(),))
    a.close()
    try:
        caller = Caller(b)  # the sysop's terminal is never read
        logdoor.view_ads(caller, [2, 1, 2, 1, 2])
        t = time.monotonic()
        b.close()
        assert sysop.proc.wait(timeout=15) == 0
        took = time.monotonic() - t
        print(f"sysop's terminal not read: ended {took:.3f} s after the hang-up")
        assert took < 1.6
    finally:
        sysop.close()
    assert logdoor.records(d / "ADSHOW.LOG")[-1][3]["reason"] == "hang-up"
