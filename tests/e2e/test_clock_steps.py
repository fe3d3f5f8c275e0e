# SPDX-License-Identifier: MIT
"""A wall clock that steps does not move the caller's time, on the real door under libfaketime
(which fakes the time of day and leaves the monotonic clock alone, as an NTP step or a change of
daylight-saving time does): stepped back 10 s across an hour, an hour back at the end of summer
time and an hour forward at its start. Each caller with one minute keeps "1 mins" on the status
bar and is ended by the time limit a minute after the start, not at once. The three doors run side
by side, so this takes a little over a minute."""

import calendar
import os
import pathlib
import time

import door
import fastclock
from socket_caller import SocketCaller

FAKETIME_LIB = fastclock.LIB

pytestmark = fastclock.needed

TIME_UP = b"\r\n\x1b[1;31mYour time is up.  Returning you to the BBS...\r\n\x1b[0m"


def door_sys(minutes, name):
    lines = ["0"] * 20
    lines[0], lines[4], lines[9], lines[18], lines[19] = "COM1:", "38400", name, str(minutes), "GR"
    return door.crlf(lines)


def utc(*fields):
    return calendar.timegm(time.struct_time(fields + (0, 0, 0)))


class SteppedDoor:
    """A door whose wall clock starts at `start` (Unix time) and can be stepped."""

    def __init__(self, tmp_path, name, start, tz):
        self.name = name
        self.rc = pathlib.Path(tmp_path) / f"{name}.faketime"
        self.offset = int(start - time.time())
        self.rc.write_text("%+d\n" % self.offset)
        d = door.make_door_dir(pathlib.Path(tmp_path) / name, cfg=["Orbax Hall BBS", "Ned Vortan", "DOOR.SYS", "0"],
                               files={"DOOR.SYS": door_sys(1, name)})
        self.caller = SocketCaller()
        env = {"LD_PRELOAD": FAKETIME_LIB, "FAKETIME_TIMESTAMP_FILE": str(self.rc), "FAKETIME_NO_CACHE": "1",
               "FAKETIME_DONT_FAKE_MONOTONIC": "1", "FAKETIME_DONT_RESET": "1", "TZ": tz,
               # The sanitizer's allocator reads the monotonic clock while it first maps memory,
               # before libfaketime has found the real clock_gettime: without this the two deadlock.
               "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") +
               ":verify_asan_link_order=0:allocator_release_to_os_interval_ms=-1"}
        self.started = time.monotonic()
        self.p = door.Door(cwd=d, link=self.caller.link, env=env)
        self.caller.accept()

    def step(self, seconds):
        self.offset += seconds
        self.rc.write_text("%+d\n" % self.offset)

    def close(self):
        self.p.close()
        self.caller.close()


def pump_all(doors, until, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for d in doors:
            d.p.pump(0.01)
        if until():
            return
    raise AssertionError("timed out; screens:\n" + "\n\n".join(d.p.text() for d in doors))


def test_wall_clock_steps_neither_end_nor_lengthen_a_call(tmp_path):
    now = time.time()
    this_year = time.gmtime(now).tm_year
    cases = [
        # (name, wall clock at the start, time zone, step after the start in seconds)
        ("NtpStep", utc(this_year, 6, 1, 10, 0, 3), "UTC", -10),  # 10:00:03 -> 09:59:53
        # Europe/Berlin leaves summer time at 01:00 UTC on the last Sunday of October (03:00 CEST
        # becomes 02:00 CET) and enters it at 01:00 UTC on the last Sunday of March: the time
        # zone steps the local clock by itself a few seconds after the start.
        ("SummerEnds", utc(2026, 10, 25, 0, 59, 57), "Europe/Berlin", 0),
        ("SummerBegins", utc(2026, 3, 29, 0, 59, 57), "Europe/Berlin", 0),
    ]
    doors = []
    try:
        for name, start, tz, _ in cases:
            doors.append(SteppedDoor(tmp_path, name, start, tz))
        for d in doors:
            d.caller.wait_for("Press A Key!")
        pump_all(doors, lambda: all("Press A Key!" in d.p.text() for d in doors), 15)
        for d, (_, _, _, step) in zip(doors, cases):
            if step:
                d.step(step)
        time.sleep(5)  # past the time zones' change too
        pump_all(doors, lambda: True, 1)
        for d in doors:
            status = d.p.lines()[24]
            assert d.name in status and "1 mins" in status, (d.name, status)
            assert d.p.proc.poll() is None, f"{d.name} ended early"

        pump_all(doors, lambda: all(d.p.proc.poll() is not None for d in doors), 90)
        assert time.monotonic() - doors[0].started <= 66, "a call was lengthened"
        for d in doors:
            took = time.monotonic() - d.started
            assert d.p.wait_exit() == 0
            assert "Your ran outta time!" in d.p.text(), d.name
            d.caller.wait_closed()
            # The minute counts from the start second: 59 to 60 s after the door read the clock.
            print(f"\n{d.name}: ended after at most {took:.2f} s")
            assert took >= 58.5, (d.name, took)
            assert bytes(d.caller.received).endswith(b"!" + TIME_UP), (d.name, bytes(d.caller.received)[-120:])
    finally:
        for d in doors:
            d.close()
