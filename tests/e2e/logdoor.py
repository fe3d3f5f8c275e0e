# SPDX-License-Identifier: MIT
"""Helpers for the door log's end-to-end tests: nodes of one board sharing a door folder and a
log, each with a remote caller on a socket pair (socket:FD) and its DOOR.SYS in a node folder, as a
multi-node board starts them; standard error wherever the test puts it; the log read back."""

import os
import pathlib
import re
import socket
import subprocess
import time

import door
from linkcaller import Caller, door_sys

TIMEOUT = 20.0

# One log line: time with offset, node, pid, event, then key=value fields (values bare or quoted).
LINE = re.compile(
    r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d node=\d+ pid=\d+ [a-z-]+'
    r'( [a-z_-]+=([!#-<>-\[\]-~]+|"([ !#-\[\]-~\x80-\xff]|\\[\\"tnr]|\\x[0-9A-F]{2})*"))*$')
FIELD = re.compile(r' ([a-z_-]+)=([^ "]+|"(?:[^"\\]|\\.)*")')


def board(tmp_path, main_ans=None):
    """The door's folder (examples/ with AD.CFG asking for DOOR.SYS)."""
    files = {"MAIN.ANS": main_ans} if main_ans is not None else None
    return door.make_door_dir(tmp_path, cfg=["Orbax Hall BBS", "Ned Vortan", "DOOR.SYS", "0"], files=files)


def node_dir(tmp_path, node, name, minutes=60):
    d = pathlib.Path(tmp_path) / f"node{node}"
    d.mkdir(exist_ok=True)
    (d / "DOOR.SYS").write_bytes(door_sys(name=name, minutes=minutes))
    return d


class Node:
    """adshow for one node: its caller on a socket pair, no sysop terminal (standard input is not
    a terminal), standard error as given (a file object, a descriptor, or a file in the folder)."""

    def __init__(self, cwd, node, drop_dir, args=(), stderr=None, env=None):
        a, b = socket.socketpair()
        e = dict(os.environ)
        e["ADSHOW_LINK"] = f"socket:{a.fileno()}"
        e.update(env or {})
        self.stderr_path = None
        if stderr is None:
            self.stderr_path = pathlib.Path(cwd) / f"stderr{node}.txt"
            stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(
            [str(door.binary()), f"/N{node}", f"/D{drop_dir}/", *args], cwd=cwd, env=e,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr,
            pass_fds=(a.fileno(),), start_new_session=True)
        a.close()
        if self.stderr_path:
            stderr.close()
        self.caller = Caller(b)
        self.hung_up = False

    def hang_up(self):
        self.caller.close()
        self.hung_up = True

    def stderr_text(self):
        return self.stderr_path.read_bytes().decode("utf-8", "replace") if self.stderr_path else ""

    def wait_exit(self, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None and time.monotonic() < deadline:
            if self.hung_up:
                time.sleep(0.02)
            else:
                self.caller.pump(0.05)
        return self.proc.wait(timeout=1)

    def close(self):
        self.hang_up()
        door.kill_door(self.proc)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def view_ads(caller, ads):
    """From the credits: each ad in turn, back to the menu after each."""
    caller.wait_for("Press A Key!")
    caller.send("x")
    caller.wait_for("Your choice")
    for ad in ads:
        caller.send(f"{ad}\r")
        caller.wait_for("Press Any Key")
        caller.send("x")
        caller.wait_for(lambda s: "Your choice" in s and "Press Any Key" not in s)


def quit_door(caller):
    caller.send("Q\r")
    caller.wait_for("Press Any Key For Orbax Hall BBS")
    caller.send("x")


def unescape(v):
    if not v.startswith('"'):
        return v
    out, i, body = bytearray(), 0, v[1:-1].encode("latin-1")
    simple = {ord('"'): b'"', ord("\\"): b"\\", ord("t"): b"\t", ord("n"): b"\n", ord("r"): b"\r"}
    while i < len(body):
        if body[i] == 0x5C:
            if body[i + 1] == ord("x"):
                out.append(int(body[i + 2:i + 4], 16))
                i += 4
            else:
                out += simple[body[i + 1]]
                i += 2
        else:
            out.append(body[i])
            i += 1
    return out.decode("latin-1")


def records(path):
    """The log's lines as (node, pid, event, {field: value}); asserts that every line is whole."""
    data = pathlib.Path(path).read_bytes()
    assert data.endswith(b"\n"), data[-200:]
    out = []
    for raw in data.split(b"\n")[:-1]:
        line = raw.decode("latin-1")
        assert LINE.match(line), f"not a whole log line: {line!r}"
        head = line.split(" ", 4)
        node, pid, event = int(head[1][5:]), int(head[2][4:]), head[3]
        fields = {k: unescape(v) for k, v in FIELD.findall(line[len(" ".join(head[:4])):])}
        out.append((node, pid, event, fields))
    return out


def session_records(path):
    """The records without the link's notes to the sysop (the caller's charset)."""
    return [r for r in records(path) if not (r[2] == "message" and r[3]["text"].startswith("adshow: caller charset"))]


def adstat(*args, stdin=None):
    return subprocess.run([str(door.binary("adstat")), *map(str, args)], input=stdin, capture_output=True,
                          timeout=TIMEOUT)


def door_accepts(option):
    """Whether this adshow acts on a long option: a door that reads it says so about a bad value
    (one that only lists it in --help says nothing; one that does not know it refuses it)."""
    try:
        r = subprocess.run([str(door.binary()), f"{option}=bogus"], cwd="/", stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=10, env=dict(os.environ, ADSHOW_LOG="none"))
    except subprocess.TimeoutExpired:
        return False
    said = r.stdout + r.stderr
    return option.encode() in said and b"unknown option" not in said
