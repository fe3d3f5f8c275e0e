# SPDX-License-Identifier: MIT
"""Fifty doors at once on one machine, each with its own caller on loopback (tcp: connect-back):
every caller walks credits, menu, its own ad and quit, and receives exactly its own bytes."""

import os
import random
import re
import socket
import subprocess
import threading

import door
from linkcaller import Caller, door_sys, process_group_gone, remote_door_dir

DOORS = 50
AD_BYTES = 32 * 1024
TIMEOUT = 60  # a safety net for a loaded machine


def node_ad(node):
    """Bytes no other node sends: a marked block of random text and block characters."""
    rnd = random.Random(node)
    alphabet = bytes(range(32, 127)) + bytes(range(0xB0, 0xE0))
    body = bytes(rnd.choice(alphabet) for _ in range(AD_BYTES))
    return b"NODE-%02d-BEGIN" % node + body + b"NODE-%02d-END\r\n" % node


def run_caller(listener, result):
    try:
        conn, _ = listener.accept()
        listener.close()
        c = Caller(conn)
        result["caller"] = c
        c.wait_for("Press A Key!", timeout=TIMEOUT)
        c.send("x")
        c.wait_for("Your choice", timeout=TIMEOUT)
        c.send("1\r")
        c.wait_bytes(b"NODE-%02d-END" % result["node"], timeout=TIMEOUT)
        c.wait_for("Press Any Key", timeout=TIMEOUT)
        c.send("x")
        c.wait_for("Your choice", timeout=TIMEOUT)
        c.send("Q\r")
        c.wait_for("Press Any Key For Orbax Hall BBS", timeout=TIMEOUT)
        c.send("x")
        result["closed"] = c.read_until_closed(timeout=TIMEOUT)
    except Exception as e:  # reported by the main thread
        result["error"] = repr(e)


def test_fifty_doors_each_with_its_own_caller(tmp_path):
    nodes = []
    try:
        for n in range(1, DOORS + 1):
            d = remote_door_dir(tmp_path / f"node{n}", files={"1.ANS": node_ad(n)},
                                door_sys=door_sys(name=f"Caller {n:02d}"))
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            listener.settimeout(TIMEOUT)
            result = {"node": n}
            t = threading.Thread(target=run_caller, args=(listener, result), daemon=True)
            t.start()
            env = dict(os.environ, ADSHOW_LINK="tcp:127.0.0.1:%d" % listener.getsockname()[1])
            log = open(d / "stderr.log", "wb")
            # Each door on its own node, as a board runs them.
            proc = subprocess.Popen([str(door.binary()), f"/N{n}"], cwd=d, env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=log, start_new_session=True)
            nodes.append((n, proc, t, result, log))

        for n, proc, t, result, log in nodes:
            t.join(TIMEOUT)
            assert not t.is_alive(), f"node {n}: caller still walking"
            assert "error" not in result, f"node {n}: {result['error']}"
            assert proc.wait(timeout=TIMEOUT) == 0, f"node {n}"
            assert result["closed"], f"node {n}: link left open"

        blocks = {n: node_ad(n) for n, *_ in nodes}
        for n, proc, t, result, log in nodes:
            raw = bytes(result["caller"].raw)
            assert raw.count(blocks[n][:-2]) == 1, f"node {n}: its ad is not there once and whole"
            others = {int(m[5:7]) for m in re.findall(rb"NODE-\d\d-", raw)}
            assert others == {n}, f"node {n} got bytes of nodes {sorted(others - {n})}"
            assert process_group_gone(proc.pid)
    finally:
        for n, proc, t, result, log in nodes:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            log.close()
            if "caller" in result:
                result["caller"].close()
