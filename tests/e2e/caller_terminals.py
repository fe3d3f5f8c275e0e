# SPDX-License-Identifier: MIT
"""Callers on terminals other than a BBS one, for the charset tests: a web terminal (@xterm/headless
under node, tests/e2e/xterm_caller.js) that the door connects back to, and the door's own record of
the caller-side screen (ADSHOW_CALLER_SCREEN_DUMP) to hold it against.

@xterm/headless is looked for in $ADSHOW_XTERM_MODULES, else build/npm/node_modules of the source
tree (where .ci/run installs it); tests skip when it is not there.
"""

import json
import os
import pathlib
import subprocess
import time

import pytest

import door
import packages

HERE = pathlib.Path(__file__).resolve().parent


def xterm_modules():
    for d in (os.environ.get("ADSHOW_XTERM_MODULES"), door.SOURCE_DIR / "build" / "npm" / "node_modules"):
        if d and (pathlib.Path(d) / "@xterm" / "headless").is_dir():
            return pathlib.Path(d)
    return None


def need_xterm():
    packages.need_command("node")
    if xterm_modules() is None:
        pytest.skip("npm package @xterm/headless not found: the test command installs it as root, or "
                    f"npm install --prefix {door.SOURCE_DIR / 'build' / 'npm'} @xterm/headless")


class XtermCaller:
    """The caller's web terminal: listens on a port; the door connects with tcp:127.0.0.1:PORT."""

    def __init__(self):
        need_xterm()
        env = dict(os.environ, NODE_PATH=str(xterm_modules()))
        self.proc = subprocess.Popen(["node", str(HERE / "xterm_caller.js")], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        self.link = "tcp:127.0.0.1:%d" % self._answer()["port"]
        self.closed = False

    def _answer(self):
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise AssertionError("the xterm caller ended")
            msg = json.loads(line)
            if msg.get("closed"):
                self.closed = True
                continue
            return msg

    def _ask(self, cmd):
        self.proc.stdin.write(json.dumps(cmd) + "\n")
        return self._answer()

    def send(self, data):
        self._ask({"keys": (data.encode("utf-8") if isinstance(data, str) else data).hex()})

    def screen(self):
        return self._ask({"screen": True})

    def text(self):
        return "\n".join("".join(c[0] for c in row).rstrip() for row in self.screen()["rows"])

    def wait_for(self, text, timeout=door.DEFAULT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.text():
                return
            time.sleep(0.05)
        raise AssertionError(f"{text!r} not seen; screen:\n{self.text()}")

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.kill()
            self.proc.wait(timeout=10)
        self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


# Code page 437's glyphs for the control bytes, as the door paints them (bytes() cannot decode them).
CONTROL_GLYPHS = (" \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c"
                  "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc")


def glyph_of(ch):
    if ch < 0x20:
        return CONTROL_GLYPHS[ch]
    if ch == 0x7F:
        return "\u2302"
    if ch == 0xFF:
        return " "
    return bytes([ch]).decode("cp437")


# PC colour numbers in ANSI order, as a terminal's palette counts them (PC blue 1 is ANSI 4).
ANSI_OF_PC = (0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15)


def model_cells(path):
    """The door's caller-side screen: rows of (glyph, fg, bg) in palette numbers, and the cursor
    (column, row)."""
    lines = pathlib.Path(path).read_text().splitlines()
    rows = []
    for line in lines[:25]:
        row = []
        for c in line.split(" "):
            ch, attr = int(c[:2], 16), int(c[2:], 16)
            row.append((glyph_of(ch), ANSI_OF_PC[attr & 15], ANSI_OF_PC[(attr >> 4) & 7]))
        rows.append(row)
    x, y = (int(v) for v in lines[25].split())
    return rows, (x, y)


def differences(screen, dump_path):
    """Cells where the web terminal differs from the door's caller-side model (at most 5 named)."""
    try:
        rows, cursor = model_cells(dump_path)
    except (OSError, ValueError, IndexError):
        return ["no caller-side screen yet"]
    diff = []
    for y, (theirs, ours) in enumerate(zip(screen["rows"], rows)):
        for x, (t, o) in enumerate(zip(theirs, ours)):
            if (t[0], t[1], t[2]) != o:
                diff.append(f"cell {x + 1},{y + 1}: terminal {t} model {o}")
    if tuple(screen["cursor"]) != cursor:
        diff.append(f"cursor: terminal {screen['cursor']} model {cursor}")
    return diff[:5] + ([f"... {len(diff)} in all"] if len(diff) > 5 else [])


def wait_same(caller, dump_path, timeout=door.DEFAULT_TIMEOUT):
    """Waits until the terminal shows the caller-side model; fails with the differences."""
    deadline = time.monotonic() + timeout
    while True:
        diff = differences(caller.screen(), dump_path)
        if not diff:
            return
        if time.monotonic() > deadline:
            raise AssertionError("terminal and caller-side model differ:\n" + "\n".join(diff))
        time.sleep(0.05)


class Door:
    """adshow for a remote caller on `link`, standard error (the board's log) kept."""

    def __init__(self, cwd, link, args=(), env=None):
        e = dict(os.environ, ADSHOW_LINK=link, ADSHOW_MONITOR="off")
        e.pop("ADSHOW_CHARSET", None)
        e.update(env or {})
        self.log_path = pathlib.Path(cwd) / "stderr.log"
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([str(door.binary()), *args], cwd=cwd, env=e, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self.log, start_new_session=True)

    def logged(self):
        self.log.flush()
        return self.log_path.read_bytes().decode("utf-8", "replace")

    def wait_exit(self, timeout=door.DEFAULT_TIMEOUT):
        return self.proc.wait(timeout=timeout)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)
        self.log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
