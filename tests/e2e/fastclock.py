# SPDX-License-Identifier: MIT
"""libfaketime for the end-to-end tests: its library, and the environment that runs a door's
clocks (wall and monotonic, its waits' timeouts too) ten times as fast, so a minute's limit takes
six seconds. Tests that need it skip with the package named when it is missing."""

import os

import pytest

LIB = next((p for p in ("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                        "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                        "/usr/lib/faketime/libfaketime.so.1") if os.path.exists(p)), None)

needed = pytest.mark.skipif(LIB is None, reason="libfaketime (Debian package faketime) is not installed")

SPEED = 10

FAST = {"LD_PRELOAD": LIB or "", "FAKETIME": f"+0 x{SPEED}", "FAKETIME_NO_CACHE": "1", "FAKETIME_DONT_RESET": "1",
        # The sanitizer's allocator reads the monotonic clock while it first maps memory, before
        # libfaketime has found the real clock_gettime: without this the two deadlock.
        "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") +
        ":verify_asan_link_order=0:allocator_release_to_os_interval_ms=-1"}
