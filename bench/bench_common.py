"""What the Python benchmarks share: the command line (--quick and the numbers beside it), timing by
medians, digests of results, and identity checks that decide the exit status (the times
themselves decide nothing).

Every benchmark takes --quick (small sizes and few runs, a second or so, for CI) and exits
non-zero when a check of its results fails. Peers that are not installed (SciPy, scikit-image,
KDEpy) are skipped with a note, so the checks of _vorel itself still run.
"""

import hashlib
import importlib
import statistics
import sys
import time

import numpy as np

QUICK = "--quick" in sys.argv
_failed = []


def positional(i, default):
    """The i-th command-line argument that is not a flag (flags start with "--") as an integer,
    or `default` when there are fewer."""
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    return int(args[i]) if len(args) > i else default


def median_time(call, runs):
    """The median wall-clock time of `runs` calls, and the last call's result."""
    times = []
    result = None
    for _ in range(max(1, runs)):
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def digest(values):
    """The SHA-256 of an array's bytes in C order, to compare results across processes."""
    return hashlib.sha256(np.ascontiguousarray(values).tobytes()).hexdigest()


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
