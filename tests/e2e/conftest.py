import os
import tempfile


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: takes a minute or more (deselect with -m 'not slow')")
    # Each test file runs in its own pytest process, several at once: give each its own monitor
    # socket directory, so doors on node 1 in one file never meet those of another.
    if "ADSHOW_MONITOR" not in os.environ:
        os.environ["ADSHOW_MONITOR"] = tempfile.mkdtemp(prefix="adshow-mon-")  # mode 0700
