# SPDX-License-Identifier: MIT
"""ctest's entry to one end-to-end test file: pytest on it, with the reasons of its skips. Exits 77,
which ctest counts as skipped, when pytest or pyte is not installed, or when no test failed and
some were skipped (a tool missing, no corpus), so that a partly run file does not pass as run.

    python3 tests/e2e/run.py tests/e2e/test_link_clients.py [pytest options]
"""

import sys

import packages

SKIPPED = 77


class SkipCount:
    def __init__(self):
        self.count = 0

    def pytest_runtest_logreport(self, report):
        if report.skipped and not hasattr(report, "wasxfail"):
            self.count += 1

    def pytest_collectreport(self, report):
        if report.skipped:
            self.count += 1


def main():
    reasons = packages.missing_modules("pytest", "pyte")
    if reasons:
        print("skipped: " + "; ".join(reasons))
        return SKIPPED
    import pytest
    skips = SkipCount()
    code = pytest.main(["-q", "-rs", "-p", "no:cacheprovider", *sys.argv[1:]], plugins=[skips])
    if code == pytest.ExitCode.NO_TESTS_COLLECTED or (code == pytest.ExitCode.OK and skips.count):
        print(f"skipped: {skips.count} skipped test(s), reasons above")
        return SKIPPED
    return int(code)


if __name__ == "__main__":
    sys.exit(main())
