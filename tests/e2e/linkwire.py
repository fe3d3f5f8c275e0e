# SPDX-License-Identifier: MIT
"""What the link tests read from the kernel's own tables (/proc/net/tcp): whether the door listens,
and the timer on its end of a connection."""

import time

import door


def listening(port):
    """True when something listens on port 127.0.0.1:port (no probe connects)."""
    want = ":%04X" % port
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(name) as f:
                for line in f.readlines()[1:]:
                    fields = line.split()
                    if fields[1].endswith(want) and fields[3] == "0A":
                        return True
        except OSError:
            pass
    return False


def wait_listening(port, sysop=None, timeout=door.DEFAULT_TIMEOUT):
    deadline = time.monotonic() + timeout
    while not listening(port):
        if sysop:
            sysop.pump(0.05)
        else:
            time.sleep(0.05)
        assert time.monotonic() < deadline, f"nothing listens on {port}"


def door_socket_timer(port):
    """(timer kind, seconds to it) of the door's connected socket on `port`: kind 2 with keepalive
    on and nothing in flight, 0 with no timer at all."""
    want = ":%04X" % port
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[1].endswith(want) and fields[3] == "01":  # the door's end, established
                kind, when = fields[5].split(":")
                return int(kind, 16), int(when, 16) / 100
    raise AssertionError(f"no connection on port {port}")
