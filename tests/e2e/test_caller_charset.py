# SPDX-License-Identifier: MIT
"""The caller's charset with the real door: a web terminal (@xterm/headless) shows exactly the
door's caller-side screen through credits, menu, every corpus file as an ad, and thanks; `auto`
tells a UTF-8 terminal from a code page 437 one, a silent one and a translating board."""

import os
import pathlib
import re
import socket
import subprocess
import threading
import time

import pytest

import caller_terminals as ct
import door
import linkcaller

CORPUS = pathlib.Path(os.environ.get("ADSHOW_CORPUS_DIR", ""))


def corpus_ads():
    files = sorted(p for p in CORPUS.glob("*") if p.suffix.lower() == ".ans") if CORPUS.is_dir() else []
    if not files:
        pytest.skip(f"corpus not found at {CORPUS}")
    return files


def charset_logged(d):
    m = re.search(r"caller charset (\w+) \(([^)]*)\)", d.logged())
    assert m, d.logged()
    return m.group(1), m.group(2)


def session_of_ads(tmp_path, ads, args, name, thanks_at_top=False):
    """One door session: credits, the menu, each of `ads` (at most 25) as an ad, thanks; after
    every screen the web terminal must show the caller-side model cell for cell."""
    files = {f"{n}.ANS": p.read_bytes() for n, p in enumerate(ads, 1)}
    d = linkcaller.remote_door_dir(tmp_path / name, files=files)
    dump = tmp_path / f"{name}.screen"
    with ct.XtermCaller() as caller, ct.Door(d, caller.link, args=args,
                                             env={"ADSHOW_CALLER_SCREEN_DUMP": str(dump)}) as adshow:
        caller.wait_for("Press A Key!")
        ct.wait_same(caller, dump)
        caller.send("x")
        for n, path in enumerate(ads, 1):
            caller.wait_for("Your choice")
            ct.wait_same(caller, dump)
            caller.send(f"{n}\r")
            caller.wait_for("Press Any Key")
            try:
                ct.wait_same(caller, dump)
            except AssertionError as e:
                raise AssertionError(f"{path.name}: {e}") from None
            caller.send("x")
        caller.wait_for("Your choice")
        caller.send("Q\r")
        caller.wait_for("Press Any Key For")
        ct.wait_same(caller, dump)
        if thanks_at_top:
            # At the top, where the door's clear screen put the cursor (unless an ad has left a
            # scroll region behind, which the door's emulator keeps, and the model with it).
            assert "Thanks For Using The Blorny Ansi Ad Door" in caller.text().splitlines()[0]
        caller.send("x")
        assert adshow.wait_exit() == 0
        return charset_logged(adshow)


def test_every_corpus_ad_on_a_web_terminal_set_to_utf8(tmp_path):
    ads = corpus_ads()
    for first in range(0, len(ads), 25):
        assert session_of_ads(tmp_path, ads[first:first + 25], ["--charset=utf8"], f"s{first}")[0] == "utf8"


def test_auto_finds_the_web_terminal_utf8(tmp_path):
    ads = corpus_ads()
    mode, why = session_of_ads(tmp_path, ads[:8], [], "auto", thanks_at_top=True)  # auto: the default here
    assert mode == "utf8", why


class ScriptedTerminal:
    """A caller whose terminal answers the n-th position query with the chunks `answer(n)` gives
    (sent one by one, so an answer may come split), and who types `typed` before answering the
    first; the door's bytes are kept."""

    def __init__(self, answer, typed=b"", telnetd=False):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        # With telnetd the door is its telnet server: this terminal answers none of its requests,
        # and sees the door's bytes as a telnet client shows them.
        self.link = "tcp:127.0.0.1:%d" % self.server.getsockname()[1] + (":telnetd" if telnetd else "")
        self.view = linkcaller.TelnetView() if telnetd else None
        self.answer = answer
        self.typed = typed
        self.received = bytearray()
        self.first_query_s = None  # from the connection to the first position query

    def run(self, until):
        self.server.settimeout(15)
        conn, _ = self.server.accept()
        connected = time.monotonic()
        conn.settimeout(0.1)
        queries = 0
        end = time.monotonic() + 15
        while time.monotonic() < end and until not in self.received:
            try:
                data = conn.recv(65536)
            except socket.timeout:
                continue
            if not data:
                break
            self.received += self.view.feed(data) if self.view else data
            if self.first_query_s is None and b"\x1b[6n" in self.received:
                self.first_query_s = time.monotonic() - connected
            while self.received.count(b"\x1b[6n") > queries:
                queries += 1
                if queries == 1 and self.typed:
                    conn.sendall(self.typed)
                for chunk in self.answer(queries):
                    conn.sendall(chunk)
                    time.sleep(0.03)
        conn.close()


@pytest.mark.parametrize("answer, want", [
    pytest.param(lambda n: [b"\x1b[10;%dR" % (5 if n == 1 else 7)], "cp437", id="cp437-terminal"),
    pytest.param(lambda n: [], "cp437", id="silent-terminal"),
    pytest.param(lambda n: [b"\x1b[1", b";%dR" % n, b"\x1b[1;%dR" % n], "utf8", id="utf8-split-and-twice"),
])
@pytest.mark.parametrize("telnetd", [False, True], ids=["raw", "telnetd"])
def test_auto_with_scripted_terminals(tmp_path, answer, want, telnetd):
    d = linkcaller.remote_door_dir(tmp_path)
    # The credits' key comes during the probe: it must still count, so the menu follows.
    term = ScriptedTerminal(answer, typed=b"x", telnetd=telnetd)
    with ct.Door(d, term.link) as adshow:
        term.run(until=b"Your choice" if want == "cp437" else b"\x1b[?7l")
        mode, why = charset_logged(adshow)
        print(f"first position query {term.first_query_s:.3f} s after the connection; charset {mode} ({why})")
        assert mode == want, why
        assert term.received.startswith(b"\x1b[6n\xc3\xa9\x1b[6n"), bytes(term.received[:32])
        if want == "cp437":
            # After the probe: the glyph blanked again, then the bytes of a cp437 caller.
            assert b"\x1b[2J\x1b[H" in term.received and term.received.count(b"\xc3\xa9") == 1
            assert b"Your choice" in term.received


def test_auto_through_a_board_that_translates_sees_cp437(tmp_path):
    """The board turns the door's code page 437 into UTF-8 for the web terminal: the probe's two
    bytes are two characters there, so the door must not translate a second time."""
    d = linkcaller.remote_door_dir(tmp_path)
    with ct.XtermCaller() as caller:
        board = socket.socket()
        board.bind(("127.0.0.1", 0))
        board.listen(1)

        def relay():
            door_side, _ = board.accept()
            web = socket.create_connection(("127.0.0.1", int(caller.link.rsplit(":", 1)[1])))

            def pump(src, dst, translate):
                while True:
                    try:
                        b = src.recv(65536)
                    except OSError:
                        b = b""
                    if not b:
                        dst.close()
                        return
                    dst.sendall(b.decode("cp437").encode("utf-8") if translate else b)

            threading.Thread(target=pump, args=(web, door_side, False), daemon=True).start()
            pump(door_side, web, True)

        threading.Thread(target=relay, daemon=True).start()
        with ct.Door(d, "tcp:127.0.0.1:%d" % board.getsockname()[1]) as adshow:
            caller.wait_for("Press A Key!")
            mode, why = charset_logged(adshow)
            assert mode == "cp437", why
            # Through the board's own translation the box and block characters arrive right.
            caller.send("x")
            caller.wait_for("Your choice")
            assert "\u2580" in caller.text() or "\u2588" in caller.text() or "\u2550" in caller.text()


def test_a_bad_charset_is_one_line_then_cp437(tmp_path):
    d = linkcaller.remote_door_dir(tmp_path)
    term = ScriptedTerminal(lambda n: [b"\x1b[1;%dR" % n])
    with ct.Door(d, term.link, env={"ADSHOW_CHARSET": "latin1"}) as adshow:
        term.run(until=b"\x1b[2J\x1b[H")  # the credits' clear screen
        assert b"\x1b[6n" not in term.received
        log = adshow.logged()
        assert log.count("ADSHOW_CHARSET") == 1 and "latin1" in log, log
        assert charset_logged(adshow)[0] == "cp437"


# A whole session of a cp437 caller, keys typed ahead: credits, ads 1 and 3, quit, thanks.
SESSION_KEYS = b"x1\rx3\rxQ\rx"
RECORDING = pathlib.Path(__file__).resolve().parent / "recordings" / "cp437_session.bin"
RAINBOW = re.compile(rb"\x1b\[[01];3[0-7]m")  # write_rainbow's random colours


def record_cp437_session(binary, tmp_path, args=()):
    """What a cp437 caller receives from `binary` for SESSION_KEYS, in a door directory made from
    examples/ (the recording in recordings/ was made so with the door before ESC[H followed ESC[2J:
    record_cp437_session(<that adshow>, <a temporary directory>))."""
    d = linkcaller.remote_door_dir(tmp_path)
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    env = dict(os.environ, ADSHOW_LINK="tcp:127.0.0.1:%d" % server.getsockname()[1], ADSHOW_MONITOR="off")
    env.pop("ADSHOW_CHARSET", None)
    proc = subprocess.Popen([str(binary), *args], cwd=d, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        server.settimeout(15)
        conn, _ = server.accept()
        conn.sendall(SESSION_KEYS)
        conn.settimeout(15)
        got = bytearray()
        while True:
            b = conn.recv(65536)
            if not b:
                break
            got += b
        assert proc.wait(timeout=15) == 0
        return bytes(got)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_a_cp437_callers_bytes_are_todays_with_home_after_each_clear(tmp_path):
    old = RECORDING.read_bytes()
    new = record_cp437_session(door.binary(), tmp_path, ["--charset=cp437"])
    assert old.count(b"\x1b[2J") >= 6 and b"\x1b[2J\x1b[H" not in old  # the examples never clear
    want = RAINBOW.sub(b"<c>", old.replace(b"\x1b[2J", b"\x1b[2J\x1b[H"))
    assert RAINBOW.sub(b"<c>", new) == want


def test_admon_lists_the_callers_charset(tmp_path):
    mon = tmp_path / "mon"
    mon.mkdir(mode=0o700)
    d = linkcaller.remote_door_dir(tmp_path)
    with ct.XtermCaller() as caller, ct.Door(d, caller.link, args=["--charset=utf8"], env={"ADSHOW_MONITOR": str(mon)}):
        caller.wait_for("Press A Key!")
        listing = subprocess.run([str(door.binary("admon"))], env=dict(os.environ, ADSHOW_MONITOR=str(mon)),
                                 capture_output=True, text=True, timeout=15, stdin=subprocess.DEVNULL)
        lines = listing.stdout.splitlines()
        assert re.match(r"Node\s+Caller\s+Minutes left\s+Charset\s+Size\s+Terminal$", lines[0]), lines
        assert re.match(r"\s*1\s+Jane Caller\s+60\s+utf8\s+-\s+-$", lines[1]), lines
