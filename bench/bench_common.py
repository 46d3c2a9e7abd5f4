"""What the Python benchmarks share: the --quick flag, timing by medians, and identity checks
that decide the exit status (the times themselves decide nothing).

Every benchmark takes --quick (small sizes and few runs, a second or so, for CI) and exits
non-zero when a check of its results fails. Peers that are not installed (SciPy, scikit-image,
KDEpy) are skipped with a note, so the checks of _vorel itself still run.
"""

import importlib
import statistics
import sys
import time

QUICK = "--quick" in sys.argv
_failed = []


def median_time(call, runs):
    """The median wall-clock time of `runs` calls, and the last call's result."""
    times = []
    result = None
    for _ in range(max(1, runs)):
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def check(ok, what):
    """Records an identity check; a failed one is printed at once."""
    if not ok:
        print(f"IDENTITY CHECK FAILED: {what}")
        _failed.append(what)


def optional_peer(name):
    """The module `name`, or None (with a note) when it is not installed."""
    try:
        return importlib.import_module(name)
    except ImportError:
        print(f"({name} is not installed: its comparison is skipped)")
        return None


def finish():
    """Exits with the status of the checks."""
    if _failed:
        print(f"{len(_failed)} identity check(s) failed")
        sys.exit(1)
    sys.exit(0)
