"""The worker pool seen from Python: threads, fork and the thread count."""
import subprocess
import sys

import numpy as np

from helpers import (needs_real_allocator, python_env, random_mechanisms, run_in_threads,
                     run_parallel_python, run_python)


def test_parallel_calls_from_several_python_threads_get_their_own_results(k):
    catalogues = [random_mechanisms(60 + 7 * i, seed=i) for i in range(6)]
    expected = [k.kagan_angle_matrix(c) for c in catalogues]
    points = np.random.default_rng(1).normal(size=(500, 2))
    density = k.density_field(points, [-3, -3], [0.1, 0.1], [61, 61], [0.5, 0.5])

    def work(i):
        if i < 6:
            return k.kagan_angle_matrix(catalogues[i])
        return k.density_field(points, [-3, -3], [0.1, 0.1], [61, 61], [0.5, 0.5])

    got = run_in_threads(work, 8, repeat=3)
    for i in range(6):
        np.testing.assert_array_equal(got[i], expected[i])
    for i in (6, 7):
        assert got[i].tobytes() == density.tobytes()


@needs_real_allocator
def test_a_forked_child_computes_in_parallel():
    out = run_python("""
import os, numpy as np, _vorel
from helpers import random_mechanisms
rows = random_mechanisms(200, seed=4)
expected = _vorel.kernels.kagan_angle_matrix(rows)   # the parent's pool now exists
pid = os.fork()
if pid == 0:
    same = np.array_equal(_vorel.kernels.kagan_angle_matrix(rows), expected)
    os._exit(0 if same else 1)
_, status = os.waitpid(pid, 0)
print(os.waitstatus_to_exitcode(status),
      np.array_equal(_vorel.kernels.kagan_angle_matrix(rows), expected))
""", threads=4, helpers=True)
    assert out.split() == ["0", "True"]


def test_results_do_not_depend_on_the_thread_count():
    code = """
import hashlib, numpy as np, _vorel
from helpers import random_mechanisms
k = _vorel.kernels
rows = random_mechanisms(150, seed=8)
points = np.random.default_rng(2).normal(size=(300, 3))
h = hashlib.sha256(k.kagan_angle_matrix(rows).tobytes())
h.update(k.density_field(points, [-2] * 3, [0.2] * 3, [21] * 3, [0.7] * 3,
                         kernel="truncated_gaussian", truncation=2.0).tobytes())
print(h.hexdigest())
"""
    digests = {run_parallel_python(code, threads=n) for n in (1, 3, 8)}
    assert len(digests) == 1


# Calls that take about a second (with one worker), each with the inputs it needs.
LONG_CALLS = {
    "invert_stress": ("faults = fault_rows(k, 30)",
                      "k.invert_stress(faults, angle_step_degrees=5.0, phi_step=0.05)"),
    # Near-ties, which the Kagan angles take through the whole chain, keep them long: P and T
    # swapped are a turn of 90 degrees about B, and frame-aligned mechanisms are 90 or 120
    # degrees from one another.
    "kagan_angles": ("a = random_mechanisms(1200000, 1); b = a[:, [2, 3, 0, 1]]",
                     "k.kagan_angles(a, b)"),
    "kagan_angle_matrix": ("m = np.tile([[0.0, 0, 90, 0], [90, 0, 0, 0], [0, 90, 90, 0], "
                           "[90, 0, 0, 90], [0, 90, 0, 0], [0, 0, 0, 90]], (500, 1))",
                           "k.kagan_angle_matrix(m)"),
    "density_field": ("p = np.random.default_rng(4).normal(size=(30000, 2))",
                      "k.density_field(p, [-3, -3], [0.01, 0.01], [600, 600], [1.0, 1.0])"),
    "stress_field": ("faults = fault_rows(k, 100); at = np.random.default_rng(5).uniform(0, 10, "
                     "size=(100, 2))",
                     "k.stress_field(at, faults, [0, 0], [0.7, 0.7], [15, 15], [3, 3], "
                     "angle_step_degrees=20.0, phi_step=0.1)"),
}

# A daemon thread is inside the call when the main thread ends the program. The interpreter
# takes the daemon's interpreter away once it finalizes: CPython up to 3.13 ends the thread when
# the call tries to take the interpreter back, later versions block it for good. An object
# destroyed during finalization (with a module of its own) holds the finalization up until
# the call is over: until the daemon thread has gone, or for a bound measured on the same call.
EXIT_DURING_CALL = """
import os, sys, threading, time, types
import numpy as np
import _vorel
from helpers import fault_rows, random_mechanisms
k = _vorel.kernels
{setup}
call = lambda: {call}
began = time.monotonic()
call()
took = time.monotonic() - began

inside, returned = threading.Event(), []
def run():
    inside.set()
    call()
    returned.append(True)
daemon = threading.Thread(target=run, daemon=True)
daemon.start()
inside.wait()
time.sleep(0.2)  # the daemon converts its arguments and lets the interpreter go meanwhile

class HoldFinalization:
    def __del__(self, returned=returned, task="/proc/self/task/%d" % daemon.native_id,
                deadline=time.monotonic() + 4 * took + 2, exists=os.path.exists,
                sleep=time.sleep, now=time.monotonic, write=os.write):
        inside = not returned
        while exists(task) and now() < deadline:
            sleep(0.005)
        write(1, b"inside %d ended %d" % (inside, not exists(task)))

holder = types.ModuleType("hold_finalization")
holder.hold = HoldFinalization()
sys.modules[holder.__name__] = holder
del holder
"""


def test_the_program_exits_cleanly_while_a_daemon_thread_is_inside_a_call():
    env = python_env(threads=1, helpers=True)
    runs = {}  # one interpreter per function, all at once
    for name, (setup, call) in LONG_CALLS.items():
        code = EXIT_DURING_CALL.format(setup=setup, call=call)
        runs[name] = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True, env=env)
    # Interpreters that end the thread show it gone; the later ones that block it do not.
    ended = int(sys.version_info < (3, 14))
    failures = []
    for name, run in runs.items():
        out, err = run.communicate(timeout=300)
        if run.returncode != 0 or out != "inside 1 ended %d" % ended:
            failures.append("%s: exit status %d, %r, %s" % (name, run.returncode, out, err))
    assert not failures, "\n".join(failures)


# The results of the four parallel functions, as one digest.
PARALLEL_DIGEST = """
import hashlib, os, resource, threading
import numpy as np
import _vorel
from helpers import fault_rows, random_mechanisms
k = _vorel.kernels
rows = random_mechanisms(60, seed=6)
points = np.random.default_rng(7).normal(size=(400, 2))
faults = fault_rows(k, 40)
at = np.random.default_rng(8).uniform(0, 10, size=(40, 2))
field_args = (at, faults, [0, 0], [2.5, 2.5], [5, 5], [4, 4])
steps = {"angle_step_degrees": 30.0, "phi_step": 0.25}

def digest():
    h = hashlib.sha256(k.kagan_angle_matrix(rows).tobytes())
    h.update(k.density_field(points, [-3, -3], [0.1, 0.1], [61, 61], [0.5, 0.5]).tobytes())
    field, stats = k.stress_field(*field_args, **steps)
    for name in sorted(field):
        h.update(field[name].tobytes())
    h.update(repr(stats).encode())
    h.update(repr(k.field_cost(*field_args, **steps)).encode())
    return h.hexdigest()
"""

# Under an address-space limit that leaves no room for a thread's stack, no worker can start:
# the parallel functions then compute on the calling thread, with the same bits, and once the
# limit is lifted the next call starts the pool.
WITHOUT_THREADS = PARALLEL_DIGEST + """
from helpers import limit_address_space, thread_count

before = thread_count()
limits = limit_address_space(2 << 20)
try:
    threading.Thread(target=int).start()
    print("a thread started under the limit")
except RuntimeError:
    pass
starved = digest()
starved_threads = thread_count() - before
resource.setrlimit(resource.RLIMIT_AS, limits)
print(starved, starved_threads, digest(), thread_count() - before)
"""


@needs_real_allocator
def test_without_threads_the_caller_computes_the_same_bits_and_the_pool_starts_later():
    expected = run_python(PARALLEL_DIGEST + "print(digest())", threads=3, helpers=True).strip()
    out = run_python(WITHOUT_THREADS, threads=3, helpers=True).split()
    assert out == [expected, "0", expected, "3"]
