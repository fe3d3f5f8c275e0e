# SPDX-License-Identifier: MIT
"""Running a program as another user (nobody, 65534) from tests that run as root: that user must
reach the program, which a build tree in a private folder (a clone under a 0700 home, or under
`mktemp -d`) does not let it. reachable() gives the path itself when the user can reach it, else a
copy in a temporary folder it can reach, or skips the test saying why.

    subprocess.run([str(unprivileged.reachable(door.binary("admon")))], user=65534, ...)
"""

import atexit
import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest

NOBODY = 65534
_copies = {}
_folder = None


def can_reach(path, uid=NOBODY, mode="x"):
    """Whether uid may read (mode "r") or run (mode "x") path: asked as that user, so that every
    folder above it counts. True when not root: the test then runs as its own user."""
    if os.geteuid() != 0:
        return True
    r = subprocess.run(["/bin/sh", "-c", f'test -{mode} "$1"', "sh", str(path)], user=uid, group=uid,
                       extra_groups=[], cwd="/", stdin=subprocess.DEVNULL, capture_output=True)
    return r.returncode == 0


def _copy_folder(uid):
    global _folder
    if _folder is None:
        for base in (tempfile.gettempdir(), "/tmp", "/var/tmp", "/dev/shm"):
            if not os.path.isdir(base):
                continue
            d = pathlib.Path(tempfile.mkdtemp(prefix="adshow-reachable-", dir=base))
            d.chmod(0o755)
            if can_reach(d, uid):
                _folder = d
                atexit.register(shutil.rmtree, d, True)
                break
            shutil.rmtree(d)
        else:
            pytest.skip(f"user {uid} can reach no temporary folder to copy programs into")
    return _folder


def reachable(path, uid=NOBODY, mode="x", copy=True):
    """path, or a copy of it that uid can read or run; copy=False skips instead (an interpreter)."""
    path = pathlib.Path(path)
    if can_reach(path, uid, mode):
        return path
    if not copy:
        pytest.skip(f"user {uid} cannot reach {path}")
    if path not in _copies:
        dest = _copy_folder(uid) / path.name
        shutil.copy2(path, dest)
        dest.chmod(0o755 if mode == "x" else 0o644)
        _copies[path] = dest
    return _copies[path]
