"""Runs one end-to-end suite for CTest: `run_suite.py MODULE.Class`.

The exit status tells CTest what happened: 0 when the suite passed, 1 when a
test failed, and 77 (CTest's SKIP_RETURN_CODE) when every test of the suite
was skipped, for instance because the sample files are not beside the
repository, so that CTest reports the suite as skipped, not as passed."""

import sys
import unittest

SKIPPED = 77


def main():
    name = sys.argv[1]
    suite = unittest.defaultTestLoader.loadTestsFromName(name)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        for _, reason in result.skipped[:1]:
            print(f"{name}: skipped: {reason}")
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
