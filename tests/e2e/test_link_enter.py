# SPDX-License-Identifier: MIT
"""Enter from any client: a netcat-like raw client that ends its lines with a lone LF picks an ad
and leaves, on a raw socket, on a socket with telnet framing and on listen:. A client that sends
CR LF gets one Enter: the LF does not also dismiss the ad's "Press Any Key"."""

import socket

import pytest

import door
from linkcaller import Caller, connect_retry, free_port, process_group_gone, remote_door_dir
from linkwire import wait_listening


class Session:
    def __init__(self, d, how):
        self.listener_port = None
        if how == "listen":
            port = free_port()
            self.sysop = door.Door(cwd=d, link=f"listen:{port}")
            wait_listening(port, self.sysop)
            conn = connect_retry(port)
        else:
            a, conn = socket.socketpair()
            suffix = ":telnet" if how == "socket-telnet" else ""
            self.sysop = door.Door(cwd=d, link=f"socket:{a.fileno()}{suffix}", pass_fds=(a.fileno(),))
            a.close()
        # The client answers no negotiation and shows what it gets as a telnet client would.
        self.caller = Caller(conn, telnet=how != "socket-raw", sysop=self.sysop)


LINKS = ["socket-raw", "socket-telnet", "listen"]


@pytest.mark.parametrize("how", LINKS)
def test_lone_lf_is_enter(tmp_path, how):
    s = Session(remote_door_dir(tmp_path), how)
    with s.sysop:
        c = s.caller
        c.wait_for("Press A Key!")
        c.send("x")
        c.wait_for("Your choice")
        c.send("1\n")
        c.wait_for(lambda t: "Rex Corroder" in t and "Press Any Key" in t)
        c.send("x")
        c.wait_for("Your choice")
        c.send("Q\n")
        c.wait_for("Press Any Key For Orbax Hall BBS")
        c.send("x")
        assert s.sysop.wait_exit() == 0
        assert process_group_gone(s.sysop.proc.pid)
        c.close()


@pytest.mark.parametrize("how", ["socket-raw", "socket-telnet"])
def test_cr_lf_is_one_enter(tmp_path, how):
    s = Session(remote_door_dir(tmp_path), how)
    with s.sysop:
        c = s.caller
        c.wait_for("Press A Key!")
        c.send("x")
        c.wait_for("Your choice")
        c.send("1\r\n")
        c.wait_for(lambda t: "Rex Corroder" in t and "Press Any Key" in t)
        shown = len(c.raw)
        c.settle(0.5)
        assert len(c.raw) == shown, "the LF of CR LF was taken as a second key"
        assert "Your choice" not in c.text()
        c.send("x")
        c.wait_for("Your choice")
        c.send("Q\r\x00")
        c.wait_for("Press Any Key For Orbax Hall BBS")
        c.send("x")
        assert s.sysop.wait_exit() == 0
        c.close()
