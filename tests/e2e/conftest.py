# SPDX-License-Identifier: MIT
import os
import shutil
import tempfile

_monitor_dir = None


def pytest_configure(config):
    global _monitor_dir
    config.addinivalue_line("markers", "slow: takes a minute or more (deselect with -m 'not slow')")
    # Each test file runs in its own pytest process, several at once: give each its own monitor
    # socket directory, so doors on node 1 in one file never meet those of another.
    if "ADSHOW_MONITOR" not in os.environ:
        _monitor_dir = tempfile.mkdtemp(prefix="adshow-mon-")  # mode 0700
        os.environ["ADSHOW_MONITOR"] = _monitor_dir
    # The scripted callers are BBS terminals that do not answer the charset probe: spare each
    # session its second of waiting. Tests of the probe ask for it with --charset.
    os.environ.setdefault("ADSHOW_CHARSET", "cp437")


def pytest_unconfigure(config):
    if _monitor_dir:
        shutil.rmtree(_monitor_dir, ignore_errors=True)
