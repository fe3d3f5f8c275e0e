# SPDX-License-Identifier: MIT
"""The packages of .ci/packages, for tests that need a tool: a missing one is a skip that names the
Debian package to install. A tool a test needs is listed there (the set-up installs from it).

    @packages.needs("socat", "picocom")    # a mark: the test is skipped
    packages.need_command("node")          # inside a test or fixture
"""

import os
import pathlib
import shutil

SOURCE_DIR = pathlib.Path(os.environ.get("ADSHOW_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
LIST = SOURCE_DIR / ".ci" / "packages"


def probes():
    """{probe: Debian package}, e.g. {"command:socat": "socat", "python:pytest": "python3-pytest"}."""
    out = {}
    for line in LIST.read_text().splitlines():
        fields = line.split("#", 1)[0].split()
        for probe in fields[1:]:
            out[probe] = fields[0]
    return out


def package_of(probe):
    pkg = probes().get(probe)
    if pkg is None:
        raise AssertionError(f"{probe} is not in {LIST}: add the package that provides it")
    return pkg


def missing_reason(kind, name):
    pkg = package_of(f"{kind}:{name}")
    what = "Python module " + name if kind == "python" else name
    return f"{what} not found: install the Debian package {pkg} (apt-get install {pkg})"


def need_command(*names):
    """Skip the running test unless every command is on PATH."""
    import pytest
    for name in names:
        if shutil.which(name) is None:
            pytest.skip(missing_reason("command", name))


def needs(*commands):
    """A mark that skips the test unless every command is on PATH."""
    import pytest
    missing = [name for name in commands if shutil.which(name) is None]
    return pytest.mark.skipif(bool(missing), reason=missing_reason("command", missing[0]) if missing else "")


def missing_modules(*names):
    """The reasons for the Python modules that do not import."""
    reasons = []
    for name in names:
        try:
            __import__(name)
        except Exception:
            reasons.append(missing_reason("python", name))
    return reasons
