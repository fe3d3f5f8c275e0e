# SPDX-License-Identifier: MIT
"""The stand-alone door as the caller's telnet server, as README.md sets it up: the real telnet
client (Debian's telnet) in a tmux pane of 80x24 with a UTF-8 locale, reaching the door through
systemd-socket-activate --accept running the shipped unit's ExecStart, or through socat standing in
for inetd with README's inetd line. Then many callers at once on the unit's 16 nodes, and the
unit's hardening as systemd-analyze rates it."""

import os
import pathlib
import re
import shutil
import socket
import subprocess
import threading
import time

import pytest

import door
from boards import HANGUP_LIMIT_S, inetd_line_args, standalone_folder, unit_exec_start
from linkcaller import Caller, free_port

TIMEOUT = door.DEFAULT_TIMEOUT
UNIT = door.EXAMPLES / "systemd" / "adshow@.service"
SOCKET_UNIT = door.EXAMPLES / "systemd" / "adshow.socket"


def need(*tools):
    packages = {"tmux": "tmux", "telnet": "telnet", "socat": "socat",
                "systemd-socket-activate": "systemd", "systemd-analyze": "systemd"}
    for t in tools:
        if not shutil.which(t):
            pytest.skip(f"{t} is not installed (Debian package {packages[t]})")


def unit_environment(mon):
    """The unit's Environment= lines, with the monitor folder in our place."""
    env = {}
    for m in re.finditer(r"^Environment=(\w+)=(.*)$", UNIT.read_text(), re.M):
        env[m.group(1)] = m.group(2).replace("/run/adshow", str(mon))
    assert env.get("ADSHOW_MONITOR") == str(mon), env
    return env


def door_env(mon, **extra):
    e = dict(os.environ, TERM="xterm")
    for k in ("ADSHOW_LINK", "ADSHOW_CHARSET", "ADSHOW_NODE"):
        e.pop(k, None)
    e.update(extra)
    e.update(unit_environment(mon))
    return e


class Stand:
    """The door's host: systemd-socket-activate --accept with the unit's ExecStart, or socat as
    inetd with README's inetd line; one door per connection on `port`."""

    def __init__(self, tmp_path, kind, charset=None):
        self.folder = standalone_folder(tmp_path)
        (self.folder / "1.ANS").write_bytes(b"\x1b[2J\x1b[1;1HROW1 of the ad\x1b[24;1HROW24 of the ad"
                                            b"\x1b[25;1HROW25 of the ad\x1b[1;1H")
        self.mon = tmp_path / "mon"
        self.mon.mkdir(mode=0o700)
        self.log = tmp_path / "log" / "ADSHOW.LOG"
        self.port = free_port()
        extra = {"ADSHOW_CHARSET": charset} if charset else {}
        if kind == "systemd":
            need("systemd-socket-activate")
            argv = unit_exec_start(self.folder, tmp_path / "log")
            assert re.search(r"^MaxConnections=(\d+)$", SOCKET_UNIT.read_text(), re.M)
            # Its children get only the environment named (as the unit's Environment= lines).
            env_args = [f"--setenv={k}={v}" for k, v in {**unit_environment(self.mon), **extra}.items()]
            cmd = ["systemd-socket-activate", "--accept", "-l", f"127.0.0.1:{self.port}", *env_args,
                   str(door.binary()), *argv]
        else:
            need("socat")
            argv = inetd_line_args(self.folder, tmp_path / "log")
            # socat with nofork gives the door the connection itself on 0, 1 and 2, as inetd does;
            # the line's arguments hold colons, which socat's address would split, so a script
            # runs them.
            script = tmp_path / "inetd-entry"
            script.write_text("#!/bin/sh\nexec " + " ".join(f"'{a}'" for a in [str(door.binary()), *argv]) + "\n")
            script.chmod(0o755)
            cmd = ["socat", f"TCP-LISTEN:{self.port},bind=127.0.0.1,reuseaddr,fork", f"EXEC:{script},nofork"]
        self.proc = subprocess.Popen(cmd, cwd="/", env=door_env(self.mon, **extra), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                assert time.monotonic() < deadline, f"{kind} is not listening"
                time.sleep(0.05)
        # The probe connection above started a door of its own: let it end before counting.
        self.wait_log(lambda lines: any(" end " in l for l in lines))
        self.log.write_bytes(b"")

    def lines(self):
        return self.log.read_text(errors="replace").splitlines() if self.log.exists() else []

    def wait_log(self, test, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while not test(self.lines()):
            assert time.monotonic() < deadline, "\n".join(self.lines())
            time.sleep(0.02)
        return self.lines()

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 15)
            self.proc.wait(timeout=10)


class TmuxTelnet:
    """Debian's telnet in a tmux pane of 80x24 with a UTF-8 locale."""

    def __init__(self, tmp_path, port):
        need("tmux", "telnet")
        self.sock = str(tmp_path / "tmux.sock")
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", TERM="xterm-256color")
        self.tmux(["-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "24",
                   f"telnet 127.0.0.1 {port}"], env=env)

    def tmux(self, args, env=None):
        return subprocess.run(["tmux", "-S", self.sock, *args], env=env, capture_output=True, text=True,
                              timeout=TIMEOUT, check=False)

    def text(self):
        return self.tmux(["capture-pane", "-p"]).stdout

    def wait_for(self, what, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            t = self.text()
            if (what(t) if callable(what) else what in t):
                return t
            assert time.monotonic() < deadline, f"not on the screen: {what!r}\n{t}"
            time.sleep(0.05)

    def keys(self, keys):
        self.tmux(["send-keys", "-l", keys])

    def close(self):
        self.tmux(["kill-server"])


def alive(pid):
    """The process runs (neither gone nor a zombie waiting for its parent)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def field(line, name):
    m = re.search(rf" {name}=(\S+)", line)
    return m.group(1) if m else None


@pytest.mark.parametrize("kind", ["systemd", "inetd"])
def test_real_telnet_client_gets_a_telnet_server(tmp_path, kind):
    stand = Stand(tmp_path, kind)
    client = None
    try:
        t0 = time.monotonic()
        client = TmuxTelnet(tmp_path, stand.port)
        client.wait_for("Press A Key!")
        lines = stand.wait_log(lambda ls: any(" start " in l for l in ls))
        start = next(l for l in lines if " start " in l)
        print(f"{kind}: credits {time.monotonic() - t0:.3f} s after the client started")
        assert field(start, "size") == "80x24", start
        assert field(start, "terminal"), start
        # The probe was answered (in character mode, so within its second): UTF-8.
        assert field(start, "charset") == "utf8", "\n".join(lines)
        assert any("two bytes as one character" in l for l in lines), "\n".join(lines)

        client.keys("x")  # one key, no Enter: the client is in character mode
        screen = client.wait_for("Your choice")
        assert "╔" in screen and "█" in screen, screen
        client.keys("1")
        screen = client.wait_for(lambda t: re.search(r"» 1\s*$", t, re.M))
        assert not re.search(r"» 11", screen), "a typed digit shows once: the client does not echo it too"
        # An ad that fills all 25 rows: the 24-row window shows its row 24, and row 25 nowhere.
        client.keys("\r")
        screen = client.wait_for("ROW24 of the ad")
        assert screen.splitlines()[23].startswith("ROW24 of the ad"), screen
        assert "ROW25" not in screen, screen

        pid = int(field(start, "pid"))
        client.close()
        client = None
        t0 = time.monotonic()
        while alive(pid):
            assert time.monotonic() - t0 < TIMEOUT, "the door is still running"
            time.sleep(0.01)
        took = time.monotonic() - t0
        print(f"{kind}: client closed to door gone {took:.3f} s")
        assert took < HANGUP_LIMIT_S
        end = stand.wait_log(lambda ls: any(" end " in l for l in ls))[-1]
        assert field(end, "reason") == "hang-up", end
    finally:
        if client:
            client.close()
        stand.close()


def scripted_caller(port, out, i):
    """A telnet client that answers nothing; what it was shown is out[i]."""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        c = Caller(s, telnet=True)
        deadline = time.monotonic() + TIMEOUT * 2
        while time.monotonic() < deadline and c.pump(0.05):
            text = c.text()
            if "Press A Key!" in text or "nodes are in use" in text:
                break
        out[i] = (c, s)
    except OSError as e:
        out[i] = e


def admon_list(mon):
    r = subprocess.run([str(door.binary("admon"))], env=dict(os.environ, ADSHOW_MONITOR=str(mon)),
                       capture_output=True, text=True, timeout=TIMEOUT, stdin=subprocess.DEVNULL)
    return r.stdout.splitlines()


def test_twenty_callers_on_sixteen_nodes(tmp_path):
    """Twenty at once through the unit's ExecStart: sixteen distinct nodes in the log and in
    admon; the other four read one line and are let go at once."""
    stand = Stand(tmp_path, "systemd", charset="cp437")
    callers = [None] * 20
    try:
        threads = [threading.Thread(target=scripted_caller, args=(stand.port, callers, i)) for i in range(20)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for c in callers:
            assert not isinstance(c, Exception), c
        turned_away = [c for c, _ in callers if "nodes are in use" in c.text()]
        seated = [c for c, _ in callers if "Press A Key!" in c.text()]
        assert len(seated) == 16 and len(turned_away) == 4, [c.text()[:80] for c, _ in callers]
        for c in turned_away:
            assert "All 16 nodes are in use. Please call again later." in c.text()
            deadline = time.monotonic() + TIMEOUT
            while c.pump(0.05):
                assert time.monotonic() < deadline, "a caller turned away is not let go"

        lines = stand.wait_log(lambda ls: sum(" start " in l for l in ls) == 16)
        nodes = sorted(int(field(l, "node")) for l in lines if " start " in l)
        assert nodes == list(range(1, 17)), lines
        refused = [l for l in lines if " end " in l and field(l, "node") == "0"]
        assert len(refused) == 4 and all(field(l, "reason") == "start-error" for l in refused), lines
        # What such a door logs while it opens the port (the charset chosen) names no node either.
        refused_pids = {field(l, "pid") for l in refused}
        assert all(field(l, "node") == "0" for l in lines if field(l, "pid") in refused_pids), lines

        listing = admon_list(stand.mon)
        listed = sorted(int(l.split()[0]) for l in listing[1:] if l.split() and l.split()[0].isdigit())
        assert listed == list(range(1, 17)), listing
        assert all("Guest" in l for l in listing[1:]), listing

        # A caller leaves; the next one takes the node that came free.
        leaving = next(s for c, s in callers if c is seated[5])
        leaving.close()
        lines = stand.wait_log(lambda ls: sum(" end " in l and field(l, "node") != "0" for l in ls) == 1)
        freed = next(int(field(l, "node")) for l in lines if " end " in l and field(l, "node") != "0")
        out = [None]
        scripted_caller(stand.port, out, 0)
        assert "Press A Key!" in out[0][0].text(), out[0][0].text()
        lines = stand.wait_log(lambda ls: sum(" start " in l for l in ls) == 17)
        assert int(field([l for l in lines if " start " in l][-1], "node")) == freed
        out[0][1].close()
    finally:
        for c in callers:
            if c and not isinstance(c, Exception):
                c[1].close()
        stand.close()


def test_two_callers_get_two_nodes_and_admon_shows_their_terminals(tmp_path):
    stand = Stand(tmp_path, "systemd", charset="cp437")
    socks = []
    try:
        for cols, rows, ttype in ((80, 24, b"XTERM"), (132, 43, b"VT100")):
            s = socket.create_connection(("127.0.0.1", stand.port), timeout=TIMEOUT)
            # A client that agrees to the window size and terminal type, and tells them.
            s.sendall(b"\xff\xfb\x1f\xff\xfa\x1f" + bytes([0, cols, 0, rows]) + b"\xff\xf0\xff\xfb\x18"
                      + b"\xff\xfa\x18\x00" + ttype + b"\xff\xf0")
            c = Caller(s, telnet=True)
            c.wait_for("Press A Key!")
            socks.append(s)
        lines = stand.wait_log(lambda ls: sum(" start " in l for l in ls) == 2)
        starts = [l for l in lines if " start " in l]
        assert {(field(l, "node"), field(l, "size"), field(l, "terminal")) for l in starts} == {
            ("1", "80x24", "XTERM"), ("2", "132x43", "VT100")}, starts
        listing = admon_list(stand.mon)
        assert re.match(r"\s*1\s+Guest\s+30\s+cp437\s+80x24\s+XTERM$", listing[1]), listing
        assert re.match(r"\s*2\s+Guest\s+30\s+cp437\s+132x43\s+VT100$", listing[2]), listing
        # A resize in the middle of the session: a size event, and admon's new line.
        socks[0].sendall(b"\xff\xfa\x1f\x00\x64\x00\x1e\xff\xf0")
        stand.wait_log(lambda ls: any(" size size=100x30" in l for l in ls))
        deadline = time.monotonic() + TIMEOUT
        while "100x30" not in admon_list(stand.mon)[1]:
            assert time.monotonic() < deadline, admon_list(stand.mon)
            time.sleep(0.05)
    finally:
        for s in socks:
            s.close()
        stand.close()


def test_hostile_terminal_type_is_filtered_and_cut(tmp_path):
    stand = Stand(tmp_path, "systemd", charset="cp437")
    try:
        s = socket.create_connection(("127.0.0.1", stand.port), timeout=TIMEOUT)
        ttype = b"\x1b]0;pwned\x07\x1b[2J\xc3\x28" + b"A" * 4096
        s.sendall(b"\xff\xfb\x18\xff\xfa\x18\x00" + ttype + b"\xff\xf0\xff\xfa\x1f\x00\x00\xff\xff\xff\xff\xff\xf0")
        c = Caller(s, telnet=True)
        c.wait_for("Press A Key!")
        start = next(l for l in stand.wait_log(lambda ls: any(" start " in l for l in ls)) if " start " in l)
        term = field(start, "terminal")
        assert term and len(term) <= 40 and "\x1b" not in start and "\x07" not in start, start
        assert term.startswith("?]0;pwned?"), term
        assert field(start, "size") == "0x65535", start
        listing = admon_list(stand.mon)
        assert "\x1b" not in "".join(listing) and "pwned" in listing[1], listing
        s.close()
    finally:
        stand.close()


def test_shipped_unit_is_hardened():
    need("systemd-analyze")
    help_text = subprocess.run(["systemd-analyze", "security", "--help"], capture_output=True, text=True).stdout
    if "--offline" not in help_text:
        pytest.skip("this systemd-analyze has no security --offline (systemd 250 or later)")
    r = subprocess.run(["systemd-analyze", "security", "--offline=yes", "--no-pager", str(UNIT)],
                       capture_output=True, text=True, timeout=60)
    m = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", r.stdout + r.stderr)
    assert m, r.stdout + r.stderr
    print(f"systemd-analyze security: {m.group(1)}")
    assert float(m.group(1)) < 4.0, r.stdout


def readme_block(readme, title):
    """The indented block after the line `title`: in README.md."""
    lines = readme.splitlines()
    i = lines.index(f"`{title}`:") + 2
    out = []
    while i < len(lines) and (lines[i].startswith("    ") or lines[i] == ""):
        out.append(lines[i][4:])
        i += 1
    while out and out[-1] == "":
        out.pop()
    return out


def test_readme_shows_the_units_as_shipped():
    readme = (door.SOURCE_DIR / "README.md").read_text()
    for unit in (SOCKET_UNIT, UNIT):
        assert readme_block(readme, unit.name) == unit.read_text().rstrip("\n").splitlines(), unit.name
