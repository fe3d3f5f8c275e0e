# SPDX-License-Identifier: MIT
"""The real adshow on a pseudo-terminal: a local walk through every screen, the start-up errors and
the ways out, with the sysop's terminal left exactly as it was."""

import pytest

import door

# Links under which a start-up error is tested: the caller on standard input/output (the terminal,
# standard error too, is the caller's: the message goes to the log only), and a link elsewhere (the
# terminal is the local screen). The link is never opened before the configuration has been read.
START_LINKS = ["stdio", "tcp:127.0.0.1:9"]


def expect_start_error(p, link, d, *texts):
    """The start-up error on the sysop's screen; with the caller on the terminal, in the log and
    not one word of it on the caller's screen."""
    if link != "stdio":
        for t in texts:
            p.wait_for(t)
        assert p.wait_exit() == 1
        return
    assert p.wait_exit() == 1
    shown = bytes(p.raw).decode("utf-8", "replace")
    logged = (d / "ADSHOW.LOG").read_text(errors="replace")
    for t in texts:
        assert t.split('"')[0] not in shown, shown[-1000:]
        assert t.replace('"', '\\"') in logged, logged


def assert_terminal_restored(p):
    assert p.stty_after() == p.stty_before
    assert not p.screen.cursor.hidden, "cursor left hidden"
    attrs = p.screen.cursor.attrs
    assert (attrs.fg, attrs.bg, attrs.bold, attrs.reverse) == ("default", "default", False, False), attrs


def test_local_walk(tmp_path):
    d = door.make_door_dir(tmp_path)
    with door.Door(cwd=d) as p:
        p.wait_for("Enter your name")
        assert "hit enter for Ned Vortan" in p.text()
        p.send("\r")

        p.wait_for("Press A Key!")
        text = p.text()
        for line in ("ThE BlOrNy AnSi Ad DoOr 1.0", "By NeD VoRtAn!", "Made By VeLtRoNiQ",
                     "Made At Orbax Hall BBS!"):
            assert line in text
        status = p.lines()[24]
        assert "Node #1" in status and "Ned Vortan" in status and "ALT-C to Chat" in status
        assert "Time Left:" in status and "120mins" in status
        p.send("x")

        p.wait_for("Your choice")
        text = p.text()
        assert "The Blorn Ansi Ad Door Version 1.0" in text
        assert "The Rusty Modem BBS" in text and "Nebula Net" in text and "Pixel Forge" in text
        p.send("1\r")

        p.wait_for(lambda s: "Rex Corroder" in s and "Press Any Key" in s)
        assert "Your choice" not in p.text()
        assert "Node #1" in p.lines()[24], "the ad must leave the status bar alone"
        p.send("x")

        p.wait_for("Your choice")
        p.send("Q\r")
        p.wait_for("Press Any Key For Orbax Hall BBS")
        assert "Thanks For Using The Blorny Ansi Ad Door" in p.text()
        assert "This Door Is Free From VeLtRoNiQ!" in p.text()
        p.send("x")

        assert p.wait_exit() == 0
        assert_terminal_restored(p)


@pytest.mark.parametrize("link", START_LINKS)
def test_missing_config(tmp_path, link):
    d = door.make_door_dir(tmp_path, cfg=False)
    with door.Door(cwd=d, link=link) as p:
        expect_start_error(p, link, d, 'HEY! Can\'t Load "AD.CFG", which is the Config File!')
        assert_terminal_restored(p)


@pytest.mark.parametrize("link", START_LINKS)
def test_config_is_a_directory(tmp_path, link):
    d = door.make_door_dir(tmp_path, cfg=False)
    (d / "AD.CFG").mkdir()
    with door.Door(cwd=d, link=link) as p:
        expect_start_error(p, link, d, 'HEY! Can\'t Load "AD.CFG", which is the Config File!')


@pytest.mark.parametrize("link", START_LINKS)
def test_invalid_drop_type(tmp_path, link):
    d = door.make_door_dir(tmp_path, cfg=["Board", "Sysop", "DOOR.SYS ", "0"])
    with door.Door(cwd=d, link=link) as p:
        expect_start_error(p, link, d, 'The Drop file type you specified, "DOOR.SYS ", is not valid!',
                           "Valid types are: LOCAL, DOOR.SYS, DORINFO.DEF and DOOR32.SYS.")
        assert_terminal_restored(p)


@pytest.mark.parametrize("link", START_LINKS)
def test_invalid_rate(tmp_path, link):
    d = door.make_door_dir(tmp_path, cfg=["Board", "Sysop", "LOCAL", "1200"])
    with door.Door(cwd=d, link=link) as p:
        expect_start_error(p, link, d, 'BPS Rate in config file, "AD.CFG", is not valid!',
                           "Valid rates are: 2400, 4800, 9600, 19200, 38400, 57600, and 115200.")
        assert_terminal_restored(p)


def test_config_with_lf_line_ends_and_lower_case_name(tmp_path):
    d = door.make_door_dir(tmp_path, cfg=False, files={"ad.cfg": b"Unix Board\nUnix Sysop\nlocal\n0\n"})
    with door.Door(cwd=d) as p:
        p.wait_for("hit enter for Unix Sysop")
        p.send("\r")
        p.wait_for("Press A Key!")
        p.send("\x03")
        assert p.wait_exit() == 255


def test_ctrl_c_ends_with_255_and_restores_the_terminal(tmp_path):
    d = door.make_door_dir(tmp_path)
    with door.Door(cwd=d) as p:
        p.wait_for("Enter your name")
        p.send("Tester\r")
        p.wait_for("Press A Key!")
        p.send("x")
        p.wait_for("Your choice")
        p.send("\x03")
        assert p.wait_exit() == 255
        assert_terminal_restored(p)


def test_menu_redraws_on_other_answers_and_shows_ads(tmp_path):
    d = door.make_door_dir(tmp_path)
    with door.Door(cwd=d) as p:
        p.wait_for("Enter your name")
        p.send("\r")
        p.wait_for("Press A Key!")
        p.send("x")
        p.wait_for("Your choice")
        p.send("26")
        p.wait_for("» 26")
        p.send("\r")  # no such ad: the menu is drawn again, the answer gone
        p.wait_for(lambda s: "Your choice" in s and "» 26" not in s)
        p.send("3\r")
        p.wait_for(lambda s: "Forgemaster" in s and "Press Any Key" in s)
        p.send("x")
        p.wait_for("Your choice")
        p.send("9\r")  # no 9.ANS in the examples
        p.wait_for("File: 9.ANS Missing! Please tell the SysOp.")
        p.wait_for("Press Any Key")
        p.send("x")
        p.wait_for("Your choice")
        p.send("q\r")
        p.wait_for("Press Any Key For Orbax Hall BBS")
        p.send("x")
        assert p.wait_exit() == 0
