# SPDX-License-Identifier: MIT
"""The sysop chat on the real door: the sysop breaks in with ALT-C at the menu, both sides type on
one screen in their own colours, the caller's ESC ends it and the menu's line input carries on."""

import pytest

import door
from socket_caller import SocketCaller


def door_sys(minutes=60, name="Jane Caller"):
    lines = ["0"] * 20
    lines[0], lines[4], lines[9], lines[18], lines[19] = "COM1:", "38400", name, str(minutes), "GR"
    return door.crlf(lines)


def colour(cells):
    """(pyte colour name, bold) when all cells share one, else the list."""
    found = {(c.fg, c.bold) for c in cells}
    return found.pop() if len(found) == 1 else sorted(found)


# ALT-C as terminals send it: ESC before the letter, or the letter with its 8th bit set (meta).
@pytest.mark.parametrize("alt_c", [b"\x1bc", b"\xe3"], ids=["esc-prefix", "meta"])
def test_alt_c_at_the_menu(tmp_path, alt_c):
    d = door.make_door_dir(tmp_path, cfg=["Orbax Hall BBS", "Ned Vortan", "DOOR.SYS", "0"],
                           files={"DOOR.SYS": door_sys()})
    caller = SocketCaller()
    try:
        with door.Door(cwd=d, link=caller.link) as p:
            caller.accept()
            caller.wait_for("Press A Key!")
            caller.send(b"x")
            caller.wait_for("Your choice")
            p.wait_for("Your choice")

            caller.send(b"q")  # typed into the menu's line before the chat: kept
            caller.wait_for("Your choice")
            p.wait_for(lambda s: "q" in s.split("Your choice", 1)[1])

            p.send(alt_c)
            caller.wait_for("You are now in CHAT, ALT-C quits")
            p.wait_for("You are now in CHAT, ALT-C quits")
            p.send(b"Hi there")
            caller.wait_for("Hi there")
            caller.send(b"hello sysop")
            p.wait_for("hello sysop")
            caller.send(b"\x1b")
            caller.wait_for("Chat with ya later..")
            p.wait_for("Chat with ya later..")

            # The caller's screen: the sysop in light blue, the caller in light red, on black.
            assert colour(caller.cells("Hi there")) == ("blue", True)
            assert colour(caller.cells("hello sysop")) == ("red", True)
            assert colour(caller.cells("Chat with ya later..")) == ("magenta", True)
            # (the foreground sequences start with attribute 0, so the background is the terminal's own)
            assert {c.bg for c in caller.cells("Hi there") + caller.cells("hello sysop")} <= {"default", "black"}
            text = caller.text()
            assert "Hi there" in text and "hello sysop" in text
            chat = text.split("You are now in CHAT, ALT-C quits]", 1)[1]
            assert "\x1b" not in chat.split("Chat with ya later..")[0]
            # The sysop's screen shows the same conversation.
            assert "Hi there" in p.text() and "hello sysop" in p.text()

            caller.send(b"\r")  # ends the line that holds the q typed before the chat
            caller.wait_for("Press Any Key For Orbax Hall BBS")
            p.wait_for("Press Any Key For Orbax Hall BBS")
            caller.send(b"x")
            assert p.wait_exit() == 0
        caller.wait_closed()
    finally:
        caller.close()
