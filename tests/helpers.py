"""What several test modules share: inputs, comparisons, refusal texts, fresh interpreters and
calls from several Python threads at once. Plain functions and constants (the fixtures live in
conftest.py); a fresh interpreter started with `run_python(..., helpers=True)` can import them
too."""
import math
import os
import re
import subprocess
import sys
import threading

import numpy as np
import pytest

NAN = float("nan")
INF = float("inf")

# Exception notes exist from Python 3.11 on.
NOTES = sys.version_info >= (3, 11)

# Three kinds of test cannot run under AddressSanitizer: its operator new aborts the process
# when it cannot get the memory, whatever its options (allocator_may_return_null only makes
# malloc return null), where a normal build throws std::bad_alloc; its shadow memory takes more
# address space than any limit on it leaves; and fork() while other threads run can deadlock in
# its allocator. Each such test skips there, naming its reason.
SANITIZED = bool(os.environ.get("VOREL_SANITIZED"))
needs_throwing_new = pytest.mark.skipif(
    SANITIZED, reason="AddressSanitizer's operator new aborts where memory runs out instead of "
                      "throwing std::bad_alloc")
needs_address_space_limit = pytest.mark.skipif(
    SANITIZED, reason="AddressSanitizer's shadow memory needs more address space than a limit "
                      "leaves")
needs_fork_safe_allocator = pytest.mark.skipif(
    SANITIZED, reason="fork() while threads run can deadlock in AddressSanitizer's allocator")

HERE = os.path.dirname(os.path.abspath(__file__))

# Refusal texts that more than one group of functions gives.
STEPS = "angle_step_degrees and phi_step must be positive finite numbers"
FAULTS_SHAPE = (
    "faults must be an (N, 4) array of strike, dip, slickenline trend, slickenline plunge")
GRID_REFUSAL = (
    "a grid needs a finite origin, a positive finite spacing on every axis, at least one node "
    "on each, and a node count that fits in memory"
)
BANDWIDTH_REFUSAL = (
    "bandwidth must be positive and finite on every axis: it is a width in map units, and a "
    "zero one is a kernel of no width and infinite height"
)


# --- comparisons -----------------------------------------------------------------------------

def raises_exactly(exc, message):
    """pytest.raises for `exc` whose message is exactly `message`."""
    return pytest.raises(exc, match="^" + re.escape(message) + "$")


def bits(a):
    """The bit patterns of float64 values, so that -0.0 differs from 0.0 and NaN equals NaN."""
    return np.asarray(a, dtype=np.float64).view(np.uint64).tolist()


def notes(error):
    """The notes of the exception caught by pytest.raises."""
    return getattr(error.value, "__notes__", [])


def conversion_notes(parameter):
    """The notes a failed conversion of `parameter` carries, where the interpreter has notes."""
    return [f"while processing '{parameter}'"] if NOTES else []


def versor(trend, plunge):
    """The unit vector (East, North, Up) of an axis given as (trend, plunge) in degrees."""
    t, p = math.radians(trend), math.radians(plunge)
    return np.array([math.cos(p) * math.sin(t), math.cos(p) * math.cos(t), -math.sin(p)])


def versors(trend, plunge):
    """The (N, 3) unit vectors of axes given as arrays of trends and plunges in degrees."""
    t, p = np.radians(trend), np.radians(plunge)
    return np.stack([np.cos(p) * np.sin(t), np.cos(p) * np.cos(t), -np.sin(p)], axis=1)


def trend_plunge(v):
    """The trends (from 0 to 360) and plunges in degrees of the axes of the rows of an (N, 3)
    array of unit vectors, as they are (not folded to the lower hemisphere)."""
    return np.degrees(np.arctan2(v[:, 0], v[:, 1])) % 360.0, np.degrees(np.arcsin(-v[:, 2]))


def axis_angle(a, b):
    """Degrees between two axes given as (trend, plunge)."""
    c = min(1.0, abs(float(np.dot(versor(*a), versor(*b)))))
    return math.degrees(math.acos(c))


# --- inputs ----------------------------------------------------------------------------------

def random_mechanisms(n, seed):
    """(n, 4) rows of P trend, P plunge, T trend, T plunge of random orthogonal P and T."""
    rng = np.random.default_rng(seed)
    t = rng.normal(size=(n, 3))
    p = np.cross(t, rng.normal(size=(n, 3)))
    rows = []
    for v in (p, t):
        rows.extend(trend_plunge(v / np.linalg.norm(v, axis=1, keepdims=True)))
    return np.stack(rows, axis=1)


def fault_rows(k, n, seed=0):
    """(n, 4) fault rows whose slickenlines lie in their planes."""
    rng = np.random.default_rng(seed)
    rows = []
    for _ in range(n):
        strike, dip, rake = rng.uniform(0, 360), rng.uniform(15, 80), rng.uniform(-180, 180)
        rows.append((strike, dip, *k.rake_to_slickenline(strike, dip, rake)))
    return np.array(rows).reshape(n, 4)


def clustered(k, n, d, extent=10.0, seed=1):
    """n faults around three centres in d dimensions."""
    rng = np.random.default_rng(seed)
    centres = rng.uniform(0, extent, size=(3, d))
    positions = centres[np.arange(n) % 3] + rng.normal(scale=extent / 10, size=(n, d))
    return positions, fault_rows(k, n, seed)


def unaligned(a):
    """A float64 copy of `a` whose data lie one byte off any 8-byte boundary."""
    raw = np.zeros(a.size * 8 + 1, np.uint8)
    view = np.frombuffer(raw.data, dtype=np.float64, count=a.size, offset=1).reshape(a.shape)
    view[...] = a
    assert not view.flags.aligned
    return view


# --- threads and processes -------------------------------------------------------------------

def run_in_threads(work, count, repeat=1):
    """Calls work(i) `repeat` times on each of `count` Python threads, started together, and
    returns each thread's last result in index order; what a thread raises is raised here."""
    barrier = threading.Barrier(count, timeout=300)
    results, errors = [None] * count, []

    def target(i):
        try:
            barrier.wait()
            for _ in range(repeat):
                results[i] = work(i)
        except BaseException as error:  # InternalError derives from BaseException
            errors.append(error)

    threads = [threading.Thread(target=target, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]
    return results


def thread_count():
    """The threads of this process (in a fresh interpreter: the main thread, those NumPy's
    libraries start when they load, and the worker pool once a parallel call has made it)."""
    return len(os.listdir("/proc/self/task"))


def limit_address_space(headroom):
    """Lowers this process's address-space limit to what it uses now plus `headroom` bytes, and
    returns the limits to restore."""
    import resource

    with open("/proc/self/statm") as statm:
        used = int(statm.read().split()[0]) * resource.getpagesize()
    limits = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (used + headroom, limits[1]))
    return limits


def python_env(threads=None, helpers=False):
    """The environment of a fresh interpreter: this one's, with VOREL_NUM_THREADS set to
    `threads` if given, and with this folder on the path if `helpers` (to import this module).
    The path is made absolute, so that the interpreter finds the same modules from any folder."""
    env = dict(os.environ)
    if threads is not None:
        env["VOREL_NUM_THREADS"] = str(threads)
    path = [HERE] if helpers else []
    path += [os.path.abspath(p) for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
    if path:
        env["PYTHONPATH"] = os.pathsep.join(path)
    return env


def run_python(code, threads=None, timeout=300, helpers=False):
    """Runs `code` in a fresh interpreter (see python_env) and returns its standard output;
    fails the test when the interpreter exits with an error."""
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=python_env(threads, helpers), timeout=timeout)
    assert done.returncode == 0, done.stderr
    return done.stdout


# Prefixed to the code of a fresh interpreter, and the pool's size printed on the last line
# after it: the threads the code has added to those the interpreter and NumPy started.
POOL_SIZE_BEFORE = """
import numpy, _vorel
from helpers import thread_count
threads_before_the_pool = thread_count()
"""
POOL_SIZE_AFTER = """
print(thread_count() - threads_before_the_pool)
"""


def run_parallel_python(code, threads, timeout=300):
    """Runs `code` (which makes at least one parallel call) in a fresh interpreter with a pool
    of `threads` workers, and returns its standard output without the last line, after checking
    that line: the pool has exactly `threads` workers, so VOREL_NUM_THREADS was obeyed."""
    out = run_python(POOL_SIZE_BEFORE + code + POOL_SIZE_AFTER, threads=threads,
                     timeout=timeout, helpers=True)
    lines = out.splitlines(keepends=True)
    assert lines and lines[-1].strip() == str(threads), out
    return "".join(lines[:-1])
