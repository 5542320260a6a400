# SPDX-License-Identifier: GPL-2.0-or-later
"""The PASS and FAIL lines of the Windows checks, and the closing line that counts them."""

failures = 0


def check(ok, what):
    """Prints PASS or FAIL with `what`, counting a failure; returns `ok`."""
    global failures
    print(("PASS" if ok else "FAIL") + ": " + what)
    if not ok:
        failures += 1
    return ok


def summary(checks):
    """Prints "ALL <checks> PASSED" or "SOME <checks> FAILED" with the count; the exit code."""
    print("%s (%d failed)" % (("ALL %s PASSED" if failures == 0 else "SOME %s FAILED") % checks, failures))
    return 0 if failures == 0 else 1
