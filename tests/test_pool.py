"""The worker pool seen from Python: threads, fork and the thread count."""
import threading

import numpy as np

from conftest import needs_real_allocator, run_python
from test_mechanisms import random_mechanisms


def test_parallel_calls_from_several_python_threads_get_their_own_results(k):
    catalogues = [random_mechanisms(60 + 7 * i, seed=i) for i in range(6)]
    expected = [k.kagan_angle_matrix(c) for c in catalogues]
    points = np.random.default_rng(1).normal(size=(500, 2))
    density = k.density_field(points, [-3, -3], [0.1, 0.1], [61, 61], [0.5, 0.5])
    got = [None] * 8
    barrier = threading.Barrier(8)

    def work(i):
        barrier.wait()
        for _ in range(3):
            if i < 6:
                got[i] = k.kagan_angle_matrix(catalogues[i])
            else:
                got[i] = k.density_field(points, [-3, -3], [0.1, 0.1], [61, 61], [0.5, 0.5])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i in range(6):
        np.testing.assert_array_equal(got[i], expected[i])
    for i in (6, 7):
        assert got[i].tobytes() == density.tobytes()


@needs_real_allocator
def test_a_forked_child_computes_in_parallel():
    out = run_python("""
import os, numpy as np, _vorel
from test_mechanisms import random_mechanisms
rows = random_mechanisms(200, seed=4)
expected = _vorel.kernels.kagan_angle_matrix(rows)   # the parent's pool now exists
pid = os.fork()
if pid == 0:
    same = np.array_equal(_vorel.kernels.kagan_angle_matrix(rows), expected)
    os._exit(0 if same else 1)
_, status = os.waitpid(pid, 0)
print(os.waitstatus_to_exitcode(status),
      np.array_equal(_vorel.kernels.kagan_angle_matrix(rows), expected))
""", threads=4, cwd_tests=True)
    assert out.split() == ["0", "True"]


def test_results_do_not_depend_on_the_thread_count():
    code = """
import hashlib, numpy as np, _vorel
from test_mechanisms import random_mechanisms
k = _vorel.kernels
rows = random_mechanisms(150, seed=8)
points = np.random.default_rng(2).normal(size=(300, 3))
h = hashlib.sha256(k.kagan_angle_matrix(rows).tobytes())
h.update(k.density_field(points, [-2] * 3, [0.2] * 3, [21] * 3, [0.7] * 3,
                         kernel="truncated_gaussian", truncation=2.0).tobytes())
print(h.hexdigest())
"""
    digests = {run_python(code, threads=n, cwd_tests=True) for n in (1, 3, 8)}
    assert len(digests) == 1
