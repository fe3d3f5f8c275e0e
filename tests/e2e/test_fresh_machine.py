# SPDX-License-Identifier: MIT
"""What the tests need from a fresh machine and a clone anywhere. The test command's set-up
(cmake/packages.cmake) on a list of its own: what counts as missing, the one apt-get line a user
other than root is given, and what root runs (apt-get and npm faked on PATH, so nothing is
installed). And a program in a private folder, which nobody cannot reach, run as nobody."""

import os
import pathlib
import shutil
import subprocess

import pytest

import door
import packages
import unprivileged

SCRIPT = door.SOURCE_DIR / "cmake" / "packages.cmake"
CMAKE = shutil.which("cmake") and os.path.realpath(shutil.which("cmake"))

LIST = """\
# a comment, then the kinds of check
here-cmd       command:sh
gone-cmd       command:adshow-no-such-tool
gone-py        python:adshow_no_such_module
here-py        python:os
gone-file      file:/nonexistent/adshow/*.h
here-two       command:sh command:cmake
gone-one-of-2  command:sh command:adshow-no-such-tool
npm:@adshow/no-such-module
"""
GONE = "gone-cmd gone-py gone-file gone-one-of-2"


@pytest.fixture
def setup(tmp_path):
    """(run, calls): run(mode, user=None) runs the script on LIST; calls() the faked commands' argv."""
    if CMAKE is None:
        pytest.skip(packages.missing_reason("command", "cmake"))
    fakes = tmp_path / "fakes"
    fakes.mkdir()
    log = tmp_path / "calls.log"
    # npm fails, as when the registry does not answer.
    for name, code in (("apt-get", 0), ("npm", 1), ("node", 0)):
        (fakes / name).write_text(f'#!/bin/sh\necho "{name} $*" >> {log}\nexit {code}\n')
        (fakes / name).chmod(0o755)
    (tmp_path / "packages").write_text(LIST)

    def run(mode, user=None):
        script, listing = SCRIPT, tmp_path / "packages"
        kw, path = {}, os.environ["PATH"]
        if user is not None:
            unprivileged.reachable(CMAKE, user, copy=False)
            script = unprivileged.reachable(SCRIPT, user, mode="r")
            listing = unprivileged.reachable(listing, user, mode="r")
            kw, path = dict(user=user, group=user, extra_groups=[], cwd="/"), "/usr/sbin:/usr/bin:/sbin:/bin"
        env = dict(os.environ, PATH=f"{fakes}:{path}")
        r = subprocess.run([CMAKE, f"-DADSHOW_INSTALL_PACKAGES={mode}", f"-DADSHOW_PACKAGE_LIST={listing}",
                            f"-DADSHOW_NPM_PREFIX={tmp_path / 'npm'}", "-P", str(script)],
                           env=env, capture_output=True, text=True, timeout=60, **kw)
        assert r.returncode == 0, r.stdout + r.stderr
        return r.stdout + r.stderr

    def calls():
        return log.read_text().splitlines() if log.exists() else []

    return run, calls


def test_a_user_is_given_the_one_line_and_nothing_runs(setup):
    run, calls = setup
    out = run("OFF")
    assert out.count("apt-get install") == 1
    assert f"    sudo apt-get install {GONE}\n" in out, out
    assert "npm install --prefix" in out and "@adshow/no-such-module" in out
    assert "here-" not in out
    assert calls() == []


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to run as another user")
def test_auto_as_another_user_prints_and_as_root_installs(setup):
    run, calls = setup
    out = run("AUTO", user=unprivileged.NOBODY)
    assert f"sudo apt-get install {GONE}" in out and calls() == [], out
    run("AUTO")
    assert [c for c in calls() if c.startswith("apt-get")] == [
        "apt-get -q -y -o DPkg::Lock::Timeout=300 update",
        f"apt-get -q -y -o DPkg::Lock::Timeout=300 install --no-install-recommends {GONE}"]


def test_install_runs_apt_get_then_npm_and_names_what_is_still_missing(setup, tmp_path):
    run, calls = setup
    out = run("ON")
    got = calls()
    assert got[0].endswith(" update") and got[1].endswith(f" install --no-install-recommends {GONE}"), got
    npm = [c for c in got if c.startswith("npm ")]
    # A registry that failed is tried once more.
    assert npm == [f"npm install --prefix {tmp_path / 'npm'} --no-audit --no-fund --silent @adshow/no-such-module"] * 2
    assert f"Still missing (the tests that need them are skipped): {GONE}" in out
    assert "npm could not install: @adshow/no-such-module" in out


def test_the_repository_list_names_every_tool_the_tests_skip_on():
    # Every probe kind is one the script knows, and each package is named once.
    names = []
    for line in packages.LIST.read_text().splitlines():
        fields = line.split("#", 1)[0].split()
        if fields:
            names.append(fields[0])
            for probe in fields[1:]:
                assert probe.split(":", 1)[0] in ("command", "python", "file"), line
    assert len(names) == len(set(names))
    for probe in ("command:telnet", "command:socat", "command:picocom", "command:node", "python:pytest",
                  "python:pyte", "command:readelf", "command:dpkg-buildflags"):
        packages.package_of(probe)


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to run as another user")
def test_a_program_in_a_private_folder_runs_as_nobody_from_a_copy(tmp_path):
    private = tmp_path / "private"
    private.mkdir(mode=0o700)
    program = private / "adsetup"
    shutil.copy2(door.binary("adsetup"), program)
    assert not unprivileged.can_reach(program)
    copy = unprivileged.reachable(program)
    assert copy != program and unprivileged.can_reach(copy)
    assert unprivileged.reachable(program) == copy  # copied once
    r = subprocess.run([str(copy), "--version"], user=unprivileged.NOBODY, group=unprivileged.NOBODY,
                       extra_groups=[], cwd="/", capture_output=True, timeout=20)
    assert r.returncode == 0 and r.stdout.startswith(b"adsetup "), r
    # What cannot be copied (an interpreter) is a skip with the reason.
    with pytest.raises(pytest.skip.Exception, match="cannot reach"):
        unprivileged.reachable(program, copy=False)
