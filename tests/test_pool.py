"""The worker pool seen from Python: threads, fork and the thread count."""
import subprocess
import sys

import numpy as np

from helpers import (needs_address_space_limit, needs_fork_safe_allocator, python_env,
                     random_mechanisms, run_in_threads, run_parallel_python, run_python)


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


@needs_fork_safe_allocator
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

# A daemon thread is inside a call when the main thread ends the program. The interpreter takes
# the daemon's interpreter away once it finalizes: CPython up to 3.13 ends the thread when it
# tries to take the interpreter back (where the call ends a released computation, or in the
# caller's own Python code that the conversion of an argument runs), later versions block it
# for good. An object destroyed during finalization (with a module of its own) holds the
# finalization up until the daemon thread `daemon` has gone, or for `bound` seconds, and tells
# whether the call was still running then (`returned` is empty until it is over). It first runs
# hold(), whose result it calls when it lets go. Everything it calls is bound as a default, as
# the modules' names may be gone by then.
HOLD_FINALIZATION = """
class HoldFinalization:
    def __del__(self, returned=returned, task="/proc/self/task/%d" % daemon.native_id,
                deadline=time.monotonic() + {bound}, exists=os.path.exists,
                sleep=time.sleep, now=time.monotonic, write=os.write, hold=hold):
        inside = not returned
        release = hold()
        while exists(task) and now() < deadline:
            sleep(0.005)
        release()
        write(1, b"inside %d ended %d" % (inside, not exists(task)))

holder = types.ModuleType("hold_finalization")
holder.hold = HoldFinalization()
sys.modules[holder.__name__] = holder
del holder
"""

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
hold = lambda: (lambda: None)
""" + HOLD_FINALIZATION.format(bound="4 * took + 2")


def exit_cleanly(scripts, env):
    """Runs each of `scripts` (name: code) in an interpreter of its own, all at once, and fails
    unless every one exits with status 0 and prints that the daemon thread was inside its call
    when the program ended, and that it has gone where the interpreter ends such threads."""
    runs = {name: subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, env=env)
            for name, code in scripts.items()}
    # Interpreters that end the thread show it gone; the later ones that block it do not.
    ended = int(sys.version_info < (3, 14))
    failures = []
    for name, run in runs.items():
        out, err = run.communicate(timeout=300)
        if run.returncode != 0 or out != "inside 1 ended %d" % ended:
            failures.append("%s: exit status %d, %r, %s" % (name, run.returncode, out, err))
    assert not failures, "\n".join(failures)


def test_the_program_exits_cleanly_while_a_daemon_thread_is_inside_a_call():
    exit_cleanly({name: EXIT_DURING_CALL.format(setup=setup, call=call)
                  for name, (setup, call) in LONG_CALLS.items()},
                 python_env(threads=1, helpers=True))


# The daemon thread is inside the caller's own Python code, which the conversion of an argument
# runs (a __float__, __index__, __len__, __getitem__ or an iterator's __next__), when the program
# ends: the references the conversion holds are left alone as the thread goes.
EXIT_DURING_CONVERSION = """
import os, sys, threading, time, types
import numpy as np
import _vorel
from helpers import fault_rows
k = _vorel.kernels
inside, returned = threading.Event(), []

def slow(value):  # lets the interpreter go, as I/O or a sleep in the caller's code does
    inside.set()
    time.sleep(1.0)
    return value

class Number:
    def __init__(self, value):
        self.value = value
    def __float__(self):
        return slow(float(self.value))
    def __index__(self):
        return slow(int(self.value))

class Items:  # a sequence whose __len__, __getitem__ or iterator's __next__ is slow
    def __init__(self, values, slow_in):
        self.values, self.slow_in = list(values), slow_in
    def __len__(self):
        return slow(len(self.values)) if self.slow_in == "__len__" else len(self.values)
    def __getitem__(self, i):
        return slow(self.values[i]) if self.slow_in == "__getitem__" else self.values[i]
    def __iter__(self):
        return Iterator(self.values, self.slow_in == "__next__")

class Iterator:
    def __init__(self, values, slow_next):
        self.values, self.slow_next = list(values), slow_next
    def __iter__(self):
        return self
    def __next__(self):
        if not self.values:
            raise StopIteration
        value = self.values.pop(0)
        return slow(value) if self.slow_next else value

faults = fault_rows(k, 5)
points = np.random.default_rng(0).uniform(0, 10, (5, 2))
def run():
    {call}
    returned.append(True)
daemon = threading.Thread(target=run, daemon=True)
daemon.start()
inside.wait()
hold = lambda: (lambda: None)
""" + HOLD_FINALIZATION.format(bound=10)

# Every function that converts a number or a sequence, and every converter: a number, a list
# whose iterator only the conversion holds, and a sequence of Python code of its own.
CONVERSIONS = {
    "plane_normal": "k.plane_normal(Number(90), 30)",
    "rake_to_slickenline": "k.rake_to_slickenline(0, 45, rake_degr=Number(90))",
    "stress_tensor": "k.stress_tensor(0, 0, 90, 0, Number(0.5))",
    "solve_stress": "k.solve_stress(0, 90, 90, 0, 0.5, 0, 45, shear_threshold=Number(1e-5))",
    "score_stress": "k.score_stress(Number(0), 90, 90, 0, 0.5, faults)",
    "invert_stress": "k.invert_stress(faults, angle_step_degrees=Number(30))",
    "inversion_candidate_count": "k.inversion_candidate_count(phi_step=Number(0.1))",
    "focal_mechanism_rotations": "k.focal_mechanism_rotations(0, 0, 90, 0, 0, 0, 90, Number(0))",
    "rotate_focal_mechanism": "k.rotate_focal_mechanism(0, 0, 90, 0, 0, 90, Number(30))",
    "covering_grid": "k.covering_grid(points, [Number(1.0), 1.0])",
    "kernel_profile": "k.kernel_profile(Items([1.0], '__len__'))",
    "density_field": ("k.density_field(np.zeros((3, 2)), [Number(0), 0.0], [1.0, 1.0], [3, 3], "
                      "[1.0, 1.0])"),
    "density_field counts": "k.density_field(points, [0, 0], [1, 1], [Number(3), 3], [1, 1])",
    "stress_field": "k.stress_field(points, faults, [0, 0], [1, 1], [3, Number(3)], [2, 2])",
    "stress_field iterator": ("k.stress_field(points, faults, [0, 0], [1, 1], "
                              "Items([3, 3], '__next__'), [2, 2])"),
    "field_cost": "k.field_cost(points, faults, [0, 0], [1, 1], [3, 3], [Number(2), 2])",
    "intersect_plane_grid": ("k.intersect_plane_grid(np.zeros((3, 3)), "
                             "Items([0, 1, 0, 0, 0, 1], '__getitem__'), (0, 0, 0), 0, 0)"),
    "intersect_plane_grid length": ("k.intersect_plane_grid(np.zeros((3, 3)), [0, 1, 0, 0, 0, 1], "
                                    "Items([0, 0, 0], '__len__'), 0, 0)"),
    "intersect_mesh_grid": ("k.intersect_mesh_grid(np.zeros((3, 3)), [0, 1, 0, 0, 0, 1], "
                            "np.zeros((3, 3)), np.zeros((1, 3), np.int64), nodata=Number(-1))"),
    "best_fit_planes": "k.best_fit_planes(np.zeros((4, 3)), Number(1.0))",
}


def test_the_program_exits_cleanly_while_a_daemon_thread_converts_an_argument():
    exit_cleanly({name: EXIT_DURING_CONVERSION.format(call=call)
                  for name, call in CONVERSIONS.items()}, python_env(helpers=True))


# The daemon thread's released computation fails while the interpreter finalizes: its result
# can no longer grow once the finalizing thread has lowered the address-space limit. The failure
# is carried out of the computation and raised only once the interpreter is back, so the thread
# ends (or blocks) as any other does.
EXIT_AFTER_A_FAILED_ALLOCATION = """
import os, resource, sys, threading, time, types
import numpy as np
import _vorel
k = _vorel.kernels
dem = np.indices((3500, 3500)).sum(axis=0) % 2 * 2.0 - 1.0  # crossed twice in every cell
started, returned = threading.Event(), []
def run():
    started.set()
    try:
        k.intersect_plane_grid(dem, [0, 1, 0, 0, 0, 1], (0, 0, 0), 0, 0)
    except MemoryError:
        pass
    returned.append(True)
daemon = threading.Thread(target=run, daemon=True)
daemon.start()
started.wait()

def hold(getrlimit=resource.getrlimit, setrlimit=resource.setrlimit, kind=resource.RLIMIT_AS,
         page=resource.getpagesize(), open=os.open, read=os.read, close=os.close,
         flags=os.O_RDONLY, int=int):
    statm = open("/proc/self/statm", flags)
    used = int(read(statm, 100).split()[0]) * page
    close(statm)
    limits = getrlimit(kind)
    setrlimit(kind, (used + (16 << 20), limits[1]))
    return lambda: setrlimit(kind, limits)
""" + HOLD_FINALIZATION.format(bound=20)


@needs_address_space_limit
def test_the_program_exits_cleanly_when_a_released_computation_fails_at_exit():
    exit_cleanly({"intersect_plane_grid": EXIT_AFTER_A_FAILED_ALLOCATION}, python_env())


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


@needs_address_space_limit
def test_without_threads_the_caller_computes_the_same_bits_and_the_pool_starts_later():
    expected = run_python(PARALLEL_DIGEST + "print(digest())", threads=3, helpers=True).strip()
    out = run_python(WITHOUT_THREADS, threads=3, helpers=True).split()
    assert out == [expected, "0", expected, "3"]
