# SPDX-License-Identifier: MIT
"""The command line of every program, as GNU and board users expect: -h is --help, an option given
with a space takes the next argument, an unknown --option is one line and exit code 2 before
anything is opened or written; the door's DOS parameters keep their meaning. And each bad value of
the door's settings is reported once, where the sysop sees it and in the log with the door's node."""

import os
import pathlib
import re
import socket
import subprocess

import pytest

import door
import logdoor
from linkcaller import Caller, remote_door_dir

VERSION_LINES = 3  # "PROGRAM VERSION", the copyright, the licence

PROGRAMS = ["adshow", "adsetup", "admon", "adpreview", "adstat"]

# (arguments, exit code, what stdout starts with or None, a text the one stderr line holds or None)
TABLE = [
    (["-h"], 0, "usage: {p}", None),
    (["--help"], 0, "usage: {p}", None),
    (["--version"], 0, "{p} ", None),
    (["--help", "--version"], 0, "usage: {p}", None),
    (["--hepl"], 2, None, "unknown option --hepl (try {p} --help)"),
    (["--charest=utf8"], 2, None, "unknown option --charest (try {p} --help)"),
    (["--hlep", "--help"], 2, None, "unknown option --hlep"),
    (["--help=me"], 2, None, "--help takes no value"),
    (["--version", "--\x1b[2J"], 2, None, "unknown option --\\x1B[2J"),
]
# Options of one program given with a space, or without the value they need.
OWN = {
    "adshow": [(["--link"], 2, None, "--link needs a value"), (["--dir", "/x", "--frob"], 2, None, "--frob")],
    "adsetup": [(["-x", "--bogus"], 2, None, "unknown option --bogus")],
    "admon": [(["--watch", "1"], 2, None, "unknown option --watch")],
    "adpreview": [(["--cells=yes", "f"], 2, None, "--cells takes no value"), (["-z"], 2, None, "unknown option -z")],
    "adstat": [(["--by"], 2, None, "--by needs a value"), (["--by", "day", "--html"], 2, None, "--html")],
}
# The door's options are no other program's.
for p in PROGRAMS[1:]:
    OWN[p].append((["--link", "stdio"], 2, None, "unknown option --link"))
CASES = [(p, *c) for p in PROGRAMS for c in TABLE + OWN[p]]


def state(d):
    return {str(p.relative_to(d)): (p.read_bytes() if p.is_file() else None) for p in sorted(d.rglob("*"))}


@pytest.mark.parametrize("program, args, code, out, err", CASES,
                         ids=[f"{c[0]} {' '.join(c[1])!r}" for c in CASES])
def test_option_table_of_every_program(tmp_path, program, args, code, out, err):
    d = door.make_door_dir(tmp_path, cfg=["Orbax Hall BBS", "Ned Vortan", "LOCAL", "0"], drop="remote")
    monitor = tmp_path / "monitor"
    monitor.mkdir(mode=0o700)
    before = state(d)
    env = dict(os.environ, ADSHOW_MONITOR=str(monitor))
    env.pop("ADSHOW_LINK", None)
    # Answers on standard input: a program that asked its questions would rewrite AD.CFG.
    r = subprocess.run([str(door.binary(program)), *args], cwd=d, input=b"My Board\nAnn Lee\n0\n",
                       capture_output=True, timeout=20, env=env)
    assert r.returncode == code, (r.stdout[-500:], r.stderr[-500:])
    stdout, stderr = r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")
    if out is not None:
        assert stdout.startswith(out.format(p=program)), stdout[:200]
        assert stderr == ""
    if args[0] == "--version" and code == 0:
        assert len(stdout.splitlines()) == VERSION_LINES and "MIT License" in stdout
    if err is not None:
        assert stdout == ""
        lines = stderr.splitlines()
        assert len(lines) == 1, stderr
        assert lines[0].startswith(program + ": ") and err.format(p=program) in lines[0], lines[0]
        assert "\x1b" not in stderr
    # Nothing opened or written: no log, AD.CFG as it was, no monitor socket.
    assert state(d) == before
    assert list(monitor.iterdir()) == []


def test_the_version_text_is_one_for_all(tmp_path):
    texts = {p: subprocess.run([str(door.binary(p)), "--version"], capture_output=True, timeout=20).stdout
             for p in PROGRAMS}
    tails = {t.split(b"\n", 1)[1] for t in texts.values()}
    assert len(tails) == 1, texts
    versions = {t.split(b"\n", 1)[0].split(b" ")[1] for t in texts.values()}
    assert len(versions) == 1 and re.fullmatch(rb"\d+\.\d+\.\d+", versions.pop())


def pipe_caller_door(d, args, env=None):
    """adshow with its caller on standard input/output (a socket pair, as a board's pipe) and
    standard error in a file of its own."""
    ours, theirs = socket.socketpair()
    err_path = pathlib.Path(d) / "stderr.txt"
    e = dict(os.environ)
    e.pop("ADSHOW_LINK", None)
    e.update(env or {})
    with open(err_path, "wb") as err:
        proc = subprocess.Popen([str(door.binary()), *args], cwd=d, stdin=theirs, stdout=theirs, stderr=err,
                                env=e, start_new_session=True)
    theirs.close()
    return proc, Caller(ours), err_path


def caller_walks_away(proc, caller):
    """The caller hangs up at the credits; the door's exit code."""
    try:
        caller.wait_for("Press A Key!")
        caller.close()
        return proc.wait(timeout=door.DEFAULT_TIMEOUT)
    finally:
        door.kill_door(proc)


def test_a_long_option_with_a_space_takes_the_next_argument(tmp_path):
    d = remote_door_dir(tmp_path)
    proc, caller, err = pipe_caller_door(d, ["--link", "stdio", "/N2", "--max-time", "7"])
    assert caller_walks_away(proc, caller) == 0
    start = [r for r in logdoor.records(d / "ADSHOW.LOG") if r[2] == "start"][0]
    assert start[0] == 2, start  # /N2 after the value is still the kit's
    assert start[3]["link"] == "stdio" and start[3]["minutes"] == "7", start


BAD_VALUES = ["--charset=latin1", "--idle", "ten", "--max-time=-3", "--log="]
WARNINGS = ["adshow: --charset=latin1: not cp437, utf8 or auto; the caller gets cp437",
            "adshow: --idle=ten: not a whole number of minutes from 0 to 32767; using 10",
            "adshow: --max-time=-3: not a whole number of minutes from 0 to 32767; using the drop file's",
            "adshow: --log needs PATH, - or none; logging to ADSHOW.LOG"]


def assert_each_once(text, warnings):
    for w in warnings:
        assert text.count(w) == 1, (w, text)


def messages(log):
    """(node, text) of each sysop message in the log."""
    return [(n, f["text"]) for n, _, e, f in logdoor.records(log) if e == "message"]


def assert_logged_once(log, warnings, node):
    logged = messages(log)
    for w in warnings:
        hits = [n for n, t in logged if t.startswith(w)]
        assert hits == [node], (w, logged)


def test_each_bad_value_once_on_standard_error_and_in_the_log(tmp_path):
    d = remote_door_dir(tmp_path)
    proc, caller, err = pipe_caller_door(d, [*BAD_VALUES, "/N3"])
    assert caller_walks_away(proc, caller) == 0
    assert_each_once(err.read_text(), WARNINGS)
    assert_logged_once(d / "ADSHOW.LOG", WARNINGS, 3)
    for w in WARNINGS:
        assert w.encode() not in caller.raw


def test_each_bad_value_once_after_the_sysops_screen(tmp_path):
    """The sysop's terminal shows the door's screen: the lines come once it is put back."""
    d = remote_door_dir(tmp_path)
    ours, theirs = socket.socketpair()
    with door.Door(args=[*BAD_VALUES, "/N4"], cwd=d, link=f"socket:{theirs.fileno()}",
                   pass_fds=(theirs.fileno(),)) as p:
        theirs.close()
        caller = Caller(ours, sysop=p)
        caller.wait_for("Press A Key!")
        caller.close()
        assert p.wait_exit() == 0
        shown = bytes(p.raw).decode("utf-8", "replace")
    after = shown.rpartition("\x1b[?1049l")[2]
    assert_each_once(after, WARNINGS)
    assert_each_once(shown, WARNINGS)
    assert_logged_once(d / "ADSHOW.LOG", WARNINGS, 4)


@pytest.mark.parametrize("value", ["carrier-pigeon:1", "socket:"])
def test_a_bad_link_is_reported_once(tmp_path, value):
    d = remote_door_dir(tmp_path)
    proc, caller, err = pipe_caller_door(d, ["--link", value, "/N5"])
    assert proc.wait(timeout=door.DEFAULT_TIMEOUT) == 1
    caller.close()
    text = err.read_text()
    needle = f'bad --link "{value}"'
    assert text.count(needle) == 1, text
    assert "You need a FOSSIL DRIVER to run this DOOR!" in text
    logged = messages(d / "ADSHOW.LOG")
    assert [n for n, t in logged if needle in t] == [5], logged
