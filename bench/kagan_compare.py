"""Kagan angles as Python sees them, whole calls (argument conversion and result arrays
included), beside the same computation written in NumPy as a careful user would:

  - kagan_angle_matrix of 2 000 mechanisms: NumPy takes the three matrix products T T', P P'
    and B B' of the catalogue's axes, whose elements are the diagonals of every relative
    rotation R_i' R_j; the traces of the four candidates (R_j S R_i' with S the identity and
    the half-turns about T, P and B) are their sums with signs, and the Kagan angle is one
    arccos of the largest trace per pair (of the full matrix, both triangles);
  - kagan_angles of 100 000 pairs: the same traces from row-wise dot products.

One thread each: BLAS and OpenMP are held to one thread and _vorel's pool to one worker, and
the process pins itself to the first CPU it may use. Then kagan_angle_matrix on every CPU the
process may use, in a child process, for its speed-up and parallel efficiency. Medians of
several runs; ratio = NumPy time / _vorel time, measured in the same run (above 1: _vorel is
faster).

Identity checks (the exit status): NumPy's angles agree with _vorel's within 1e-6 degrees
wherever NumPy's arccos is well conditioned (angles of at least 1 degree; near 0 the arccos of
a trace loses digits), and _vorel's matrix is the same bits on one worker and on all.

    PYTHONPATH=build/<dir>/pylib python3 bench/kagan_compare.py [--quick] [runs [workers]]
"""

import os
import sys

for _name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "VOREL_NUM_THREADS"):
    os.environ[_name] = "1"

import subprocess  # noqa: E402
import tempfile  # noqa: E402

import numpy as np  # noqa: E402

from bench_common import QUICK, check, digest, finish, median_time, positional  # noqa: E402

import _vorel  # noqa: E402

k = _vorel.kernels
D2R = 0.017453292519943295
TOLERANCE_DEGREES = 1e-6


def timed(call, runs):
    """median_time after one call that is not counted (first touches of memory, the pool)."""
    call()
    return median_time(call, runs)


def random_mechanisms(n, seed):
    """(n, 4) rows of P trend, P plunge, T trend, T plunge of random orthogonal axes."""
    rng = np.random.default_rng(seed)
    t = rng.normal(size=(n, 3))
    p = np.cross(t, rng.normal(size=(n, 3)))
    rows = []
    for v in (p, t):
        v = v / np.linalg.norm(v, axis=1, keepdims=True)
        v = np.where(v[:, 2:] > 0, -v, v)  # lower hemisphere
        rows.append(np.degrees(np.arctan2(v[:, 0], v[:, 1])) % 360.0)
        rows.append(np.degrees(np.arcsin(-v[:, 2])))
    return np.stack(rows, axis=1)


def versors(trend, plunge):
    t, p = trend * D2R, plunge * D2R
    cos_p = np.cos(p)
    return np.stack([cos_p * np.sin(t), cos_p * np.cos(t), -np.sin(p)], axis=1)


def axes(rows):
    """T, P and B = T x P of every mechanism, (n, 3) each."""
    p, t = versors(rows[:, 0], rows[:, 1]), versors(rows[:, 2], rows[:, 3])
    return t, p, np.cross(t, p)


def angle_of_largest_trace(tt, pp, bb):
    """Degrees of the smallest of the four candidate rotations, from the diagonal of R_i' R_j."""
    best = tt + pp + bb                       # the direct rotation
    np.maximum(best, tt - pp - bb, out=best)  # through the half-turn about T
    np.maximum(best, pp - tt - bb, out=best)  # about P
    np.maximum(best, bb - tt - pp, out=best)  # about B
    best -= 1.0
    best *= 0.5
    np.clip(best, -1.0, 1.0, out=best)
    return np.degrees(np.arccos(best, out=best), out=best)


def numpy_matrix(rows):
    t, p, b = axes(rows)
    return angle_of_largest_trace(t @ t.T, p @ p.T, b @ b.T)


def numpy_pairs(first, second):
    t1, p1, b1 = axes(first)
    t2, p2, b2 = axes(second)
    dots = [np.einsum("ij,ij->i", u, v) for u, v in ((t1, t2), (p1, p2), (b1, b2))]
    return angle_of_largest_trace(*dots)


def agree(numpy_angles, ours):
    """Whether NumPy's angles are ours within the tolerance, where its arccos is conditioned."""
    conditioned = ours >= 1.0
    return bool(np.all(np.abs(numpy_angles[conditioned] - ours[conditioned]) <= TOLERANCE_DEGREES))


CPUS = sorted(os.sched_getaffinity(0))

# The matrix on `workers` workers in a fresh interpreter, which starts its pool at that size:
# the median time and the digest of its bits. Its arguments: the rows' file, the runs and this
# folder, from which it imports bench_common.
BENCH_FOLDER = os.path.dirname(os.path.abspath(__file__))
CHILD = """
import sys
sys.path.insert(0, sys.argv[3])
import numpy as np
import _vorel
from bench_common import digest, median_time
rows = np.load(sys.argv[1])
_vorel.kernels.kagan_angle_matrix(rows)  # the pool starts, the allocator settles
t, m = median_time(lambda: _vorel.kernels.kagan_angle_matrix(rows), int(sys.argv[2]))
print(t, digest(m))
"""


def matrix_on_workers(rows, workers, runs):
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "rows.npy")
        np.save(path, rows)
        env = dict(os.environ, VOREL_NUM_THREADS=str(workers))
        out = subprocess.run([sys.executable, "-c", CHILD, path, str(runs), BENCH_FOLDER],
                             env=env, check=True, capture_output=True, text=True,
                             preexec_fn=lambda: os.sched_setaffinity(0, CPUS)).stdout.split()
    return float(out[0]), out[1]


def main():
    runs = positional(0, 1 if QUICK else 5)
    workers = positional(1, len(CPUS))
    n_matrix, n_pairs = (300, 5_000) if QUICK else (2_000, 100_000)
    os.sched_setaffinity(0, CPUS[:1])
    print(f"one thread each (CPU {CPUS[0]}), medians of {runs} run(s); ratio = NumPy / _vorel")
    print(f"{'':28} {'NumPy s':>9} {'_vorel s':>9} {'ratio':>6}")

    rows = random_mechanisms(n_matrix, 1)
    t_np, m_np = timed(lambda: numpy_matrix(rows), runs)
    t_matrix, m = timed(lambda: k.kagan_angle_matrix(rows), runs)
    print(f"{f'kagan_angle_matrix N={n_matrix}':28} {t_np:9.4f} {t_matrix:9.4f} "
          f"{t_np / t_matrix:6.2f}")
    off = ~np.eye(n_matrix, dtype=bool)
    check(agree(m_np[off], m[off]), "NumPy's matrix against kagan_angle_matrix")

    first, second = random_mechanisms(n_pairs, 2), random_mechanisms(n_pairs, 3)
    t_np, a_np = timed(lambda: numpy_pairs(first, second), runs)
    t_v, a = timed(lambda: k.kagan_angles(first, second), runs)
    print(f"{f'kagan_angles {n_pairs} pairs':28} {t_np:9.4f} {t_v:9.4f} {t_np / t_v:6.2f}")
    check(agree(a_np, a), "NumPy's angles against kagan_angles")

    t_n, digest_n = matrix_on_workers(rows, workers, runs)
    check(digest_n == digest(m), "kagan_angle_matrix on 1 worker and on all of them")
    speedup = t_matrix / t_n
    print(f"kagan_angle_matrix N={n_matrix} on {workers} workers ({len(CPUS)} CPUs): "
          f"{t_n:.4f} s, speed-up {speedup:.2f}, parallel efficiency {speedup / workers:.3f}")
    finish()


if __name__ == "__main__":
    main()
