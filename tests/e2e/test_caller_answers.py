# SPDX-License-Identifier: MIT
"""Position reports from the caller's own terminal are no keys. The caller's terminal (pyte)
answers every position query it gets, as xterm does: through a whole walk of ads that hold queries
(a small fixture and the corpus files that have them) the answers neither dismiss an ad at "Press
Any Key" nor reach the menu's line, in cp437 (the queries reach the terminal) and in utf8 mode
(they never do). A terminal that holds the probe's answers with its line until Enter, 7 s later,
still quits with its q. And a key of the same shape as a report (Shift-F3) is a key."""

import codecs
import re
import socket
import time

import corpus
import door
import logdoor
from linkcaller import Caller, remote_door_dir

QUERY = b"\x1b[6n"
# Queries at several places, one alone at the end: each answer comes while the door waits.
FIXTURE = (b"\x1b[2J\x1b[HQueries here\x1b[6n and\x1b[5;20H there\x1b[6n\x1b[6n\r\n"
           b"\x1b[1;33mLast one\x1b[0m\x1b[6n")


# pyte takes a control sequence with an intermediate byte (a font choice, ESC [0;0 D) for another
# one and fails on it; such sequences are taken out of what it is fed (never out of what is sent).
WITH_INTERMEDIATE = re.compile(r"\x1b\[[0-?]*[ -/]+[@-~]")
CUT_AT_END = re.compile(r"\x1b(\[[0-?]*[ -/]*)?$")


class FilteredStream:
    """Between the caller's reading (code page 437) and pyte; with utf8, read as UTF-8 instead."""

    def __init__(self, stream, utf8):
        self.stream, self.rest = stream, ""
        self.utf8 = codecs.getincrementaldecoder("utf-8")("replace") if utf8 else None

    def feed(self, text):
        if self.utf8:
            text = self.utf8.decode(text.encode("cp437"))
        text = self.rest + text
        cut = CUT_AT_END.search(text)
        self.rest = cut.group(0) if cut else ""
        self.stream.feed(WITH_INTERMEDIATE.sub("", text[:len(text) - len(self.rest)]))


class AnsweringCaller(Caller):
    """The caller's terminal answers position queries at once, from its own cursor."""

    def __init__(self, conn, utf8=False):
        super().__init__(conn)
        self.stream = FilteredStream(self.stream, utf8)
        self.answers = 0

        def answer(text):
            self.answers += 1
            self.send(text.encode("ascii"))
        self.screen.write_process_input = answer


def start(tmp_path, ads, args):
    d = remote_door_dir(tmp_path, files={f"{n}.ANS": data for n, data in enumerate(ads, 1)})
    log = tmp_path / "door.log"
    a, b = socket.socketpair()
    p = door.Door(cwd=d, link=f"socket:{a.fileno()}", pass_fds=(a.fileno(),), args=[f"--log={log}", *args])
    a.close()
    return p, b, log


def menu_choices(log):
    return [f["choice"] for _, _, event, f in logdoor.records(log) if event == "menu"]


def ads_with_queries():
    ads = [FIXTURE]
    ads += [corpus.shown(f) for f in corpus.files() if QUERY in corpus.shown(f)]
    return ads


def test_answers_to_the_arts_queries_are_no_keys(tmp_path):
    ads = ads_with_queries()
    for charset in ("cp437", "utf8"):
        with_ads = tmp_path / charset
        with_ads.mkdir()
        p, conn, log = start(with_ads, ads, [f"--charset={charset}"])
        with p:
            caller = AnsweringCaller(conn, utf8=charset == "utf8")
            caller.sysop = p
            caller.wait_for("Press A Key!")
            caller.send("x")
            typed = []
            for n in range(1, len(ads) + 1):
                caller.wait_for("Your choice")
                caller.send(f"{n}\r")
                typed.append(str(n))
                caller.wait_for("Press Any Key")
                # The answers come now; none of them may end the ad.
                shown = len(caller.raw)
                caller.settle(quiet=0.8)
                assert b"Your choice" not in caller.raw[shown:], f"{charset}: ad {n} was dismissed by an answer"
                caller.send("x")
            caller.wait_for("Your choice")
            caller.send("Q\r")
            typed.append("Q")
            caller.wait_for("Press Any Key For Orbax Hall BBS")
            caller.send("x")
            assert p.wait_exit() == 0
        queries = caller.raw.count(QUERY)
        if charset == "cp437":
            assert queries >= 4 * len(ads[:1]) and caller.answers >= queries, (queries, caller.answers)
        else:
            assert queries == 0 and caller.answers == 0, "a UTF-8 caller's terminal is never asked"
        assert menu_choices(log) == typed, f"{charset}: {menu_choices(log)}"


def test_probe_answers_held_until_enter_are_no_keys(tmp_path):
    """`auto` with a client in line mode: the terminal's answers to the probe go out only with the
    line typed at the menu, seven seconds later."""
    p, conn, log = start(tmp_path, [FIXTURE], ["--charset=auto"])
    with p:
        caller = Caller(conn, sysop=p)  # answers nothing by itself
        caller.wait_bytes(QUERY)
        probed = time.monotonic()
        caller.wait_for("Press A Key!")
        caller.send("x")
        caller.wait_for("Your choice")
        time.sleep(max(0.0, probed + 7 - time.monotonic()))
        caller.send(b"\x1b[1;1R\x1b[1;2Rq\r")
        caller.wait_for("Press Any Key For Orbax Hall BBS")
        caller.send("x")
        assert p.wait_exit() == 0
    assert menu_choices(log) == ["q"]
    assert "cp437" in " ".join(f.get("charset", "") for _, _, e, f in logdoor.records(log) if e == "start")


def test_a_key_shaped_like_an_answer_is_a_key_when_nothing_was_asked(tmp_path):
    """cp437: no query out, so Shift-F3 (ESC [1;2R) reaches the menu as a key: its ESC is dropped
    by the line editor, the rest typed."""
    p, conn, log = start(tmp_path, [b"no queries here"], ["--charset=cp437"])
    with p:
        caller = Caller(conn, sysop=p)
        caller.wait_for("Press A Key!")
        caller.send("x")
        caller.wait_for("Your choice")
        caller.send(b"\x1b[1;2R\r")
        caller.wait_for("Your choice")
        caller.settle(quiet=0.5)
        caller.send("Q\r")
        caller.wait_for("Press Any Key For Orbax Hall BBS")
        caller.send("x")
        assert p.wait_exit() == 0
    assert menu_choices(log) == ["[1;2R", "Q"]
