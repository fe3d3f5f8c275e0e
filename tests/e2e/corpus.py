# SPDX-License-Identifier: MIT
"""The third-party ANSI art corpus, read in place. It is optional: a test that needs it calls
require() and is skipped with a one-line reason when the folder is missing or holds no art."""
import os
import pathlib

import pytest

import door

DIR = pathlib.Path(os.environ.get("ADSHOW_CORPUS_DIR") or door.SOURCE_DIR.parent / "shared" / "corpus" / "ansi")


def files():
    """The .ans files (the extension in any case), sorted by name; [] when there are none."""
    try:
        return sorted(p for p in DIR.iterdir() if p.suffix.lower() == ".ans" and p.is_file())
    except OSError:
        return []


def require():
    """The corpus files, or a skip of the running test saying why there are none."""
    found = files()
    if not found:
        pytest.skip(f"no .ANS files in {DIR} (ADSHOW_CORPUS_DIR)")
    return found


def shown(path):
    """What the door shows of a display file: everything before its first Ctrl-Z."""
    return path.read_bytes().split(b"\x1a")[0]
