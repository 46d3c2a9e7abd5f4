"""density_field beside the Python kernel density estimators, whole calls as Python sees them:

  - the quartic over 100 000 clustered points on a 1 000 x 1 000 grid (bandwidths of 5 and 20
    spacings), beside KDEpy's FFTKDE with the biweight kernel (an approximation: the points are
    binned on the grid and convolved by FFT; its bandwidth is the kernel's standard deviation
    along one axis of the one-dimensional kernel, reach / sqrt(7), the setting at which its
    values agree with density_field's to its binning error);
  - the Gaussian over 2 000 clustered points on a 200 x 200 grid, beside SciPy's gaussian_kde
    (exact, like density_field) and FFTKDE. gaussian_kde's kernel is its factor squared times
    the data's covariance, so both are given the points whitened (linearly mapped to a unit
    covariance) and the grid laid out in that frame: the same estimator, density_field's values
    being gaussian_kde's times the number of points.

_vorel and the peers run on one thread (BLAS and OpenMP held to one); _vorel runs once more on
N threads in a child process (VOREL_NUM_THREADS is read when its pool starts), for the
speed-up and the parallel efficiency. Medians of several runs; ratios are peer time / _vorel
time, measured in the same run (above 1: _vorel is faster).

Identity checks, which decide the exit status: _vorel on 1 and on N threads gives the same
bits; where SciPy is installed, the Gaussian values agree with gaussian_kde's to a relative
1e-9 of the peak. Peers that are not installed are skipped with a note.

    PYTHONPATH=build/<dir>/pylib python3 bench/density_compare.py [--quick] [runs [threads]]
"""

import json
import os
import subprocess
import sys

CHILD = "--child" in sys.argv
for _name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_name, "1")
if not CHILD:
    os.environ["VOREL_NUM_THREADS"] = "1"

import numpy as np  # noqa: E402

import _vorel  # noqa: E402
from bench_common import (  # noqa: E402
    QUICK, check, digest, finish, median_time, optional_peer, positional)

k = _vorel.kernels
RUNS = positional(0, 1 if QUICK else 5)
THREADS = positional(1, len(os.sched_getaffinity(0)))


def clustered(n, extent, seed):
    """Points around 24 centres (a spread of a twentieth of the extent), a tenth of them
    scattered uniformly; those that fall off the square [0, extent]^2 are drawn again (FFTKDE
    needs every point inside its grid)."""
    rng = np.random.default_rng(seed)
    centres = rng.uniform(0.0, extent, (24, 2))
    points = np.empty((n, 2))
    filled = 0
    while filled < n:
        i = np.arange(filled, n)
        p = centres[i % 24] + rng.normal(0.0, extent / 20.0, (len(i), 2))
        uniform = i % 10 == 0
        p[uniform] = rng.uniform(0.0, extent, (int(uniform.sum()), 2))
        p = p[np.all((p >= 0.0) & (p <= extent), axis=1)]
        points[filled:filled + len(p)] = p
        filled += len(p)
    return points


def grid_points(origin, spacing, counts):
    """The nodes of the grid in density_field's flat order (first axis fastest), as (N, 2)."""
    axes = [o + s * np.arange(c) for o, s, c in zip(origin, spacing, counts)]
    x, y = np.meshgrid(*axes, indexing="ij")
    return np.column_stack([x.ravel(order="F"), y.ravel(order="F")])


def cases():
    """(name, points, origin, spacing, counts, bandwidth, kernel); smaller with --quick."""
    n, side = (5000, 200) if QUICK else (100000, 1000)
    spacing = 1000.0 / side
    quartic = clustered(n, spacing * (side - 1), 20240611)
    out = []
    for width in (5.0, 20.0):
        out.append((f"quartic, {n} points, {side} x {side} nodes, bandwidth {width:g} spacings",
                    quartic, [0.0, 0.0], [spacing] * 2, [side] * 2, width * spacing, "quartic"))
    n, side = (300, 40) if QUICK else (2000, 200)
    p = clustered(n, 1000.0, 7)
    # Whitened: (p - mean) L^-T with L L^T the covariance, so that the covariance is the unit.
    cholesky = np.linalg.cholesky(np.cov(p.T))
    w = np.linalg.solve(cholesky, (p - p.mean(axis=0)).T).T
    lo, hi = w.min(axis=0) - 0.01, w.max(axis=0) + 0.01  # every point inside the grid
    spacing = (hi - lo) / (side - 1)
    out.append((f"gaussian, {n} points, {side} x {side} nodes, bandwidth 0.1 (whitened)",
                np.ascontiguousarray(w), list(lo), list(spacing), [side] * 2, 0.1, "gaussian"))
    return out


def ours(case):
    _, points, origin, spacing, counts, width, kernel = case
    return lambda: k.density_field(points, origin, spacing, counts, [width, width], kernel)


def child():
    """The _vorel calls on N threads: their medians and the digests of their values."""
    report = []
    for case in cases():
        t, values = median_time(ours(case), RUNS)
        report.append({"time": t, "digest": digest(values)})
    print(json.dumps(report))


def main():
    scipy_stats = optional_peer("scipy.stats")
    kdepy = optional_peer("KDEpy")
    print(f"density_field against the Python estimators: medians of {RUNS} run(s), one thread "
          f"unless said; _vorel also on {THREADS} threads (provisional on a busy machine)\n")
    env = dict(os.environ, VOREL_NUM_THREADS=str(THREADS))
    many = json.loads(subprocess.run(
        [sys.executable, os.path.abspath(__file__), "--child"] + (["--quick"] if QUICK else [])
        + [str(RUNS)], env=env, check=True, capture_output=True, text=True).stdout)
    rows = []
    for case, threaded in zip(cases(), many):
        name, points, origin, spacing, counts, width, kernel = case
        t1, values = median_time(ours(case), RUNS)
        check(digest(values) == threaded["digest"], f"{name}: 1 and {THREADS} threads")
        tn = threaded["time"]
        print(f"{name}\n  _vorel: 1 thread {t1:.3f} s, {THREADS} threads {tn:.3f} s "
              f"(speed-up {t1 / tn:.2f}, efficiency {t1 / tn / THREADS:.2f})")
        nodes = grid_points(origin, spacing, counts)
        if kernel == "gaussian" and scipy_stats is not None:
            kde = scipy_stats.gaussian_kde(points.T, bw_method=width)
            t, theirs = median_time(lambda: kde(nodes.T), RUNS)
            scaled = theirs * len(points)
            deviation = np.max(np.abs(values - scaled)) / np.max(scaled)
            check(deviation < 1e-9, f"{name}: agrees with gaussian_kde")
            print(f"  scipy gaussian_kde: {t:.3f} s, ratio {t / t1:.2f} (1 thread), "
                  f"{t / tn:.2f} ({THREADS} threads); largest difference {deviation:.1e} of the peak")
            rows.append((name, "gaussian_kde", t, t1, tn))
        if kdepy is not None:
            sd = width / np.sqrt(7.0) if kernel == "quartic" else width
            fft = kdepy.FFTKDE(kernel="biweight" if kernel == "quartic" else "gaussian", bw=sd)
            # FFTKDE wants the grid with the last coordinate fastest; its values are densities
            # of unit mass, density_field's counts per unit area.
            order = np.lexsort((nodes[:, 1], nodes[:, 0]))
            t, theirs = median_time(lambda: fft.fit(points).evaluate(nodes[order]), RUNS)
            approx = np.empty_like(values)
            approx[order] = theirs * len(points)
            deviation = np.max(np.abs(values - approx)) / np.max(values)
            print(f"  KDEpy FFTKDE: {t:.3f} s, ratio {t / t1:.2f} (1 thread), {t / tn:.2f} "
                  f"({THREADS} threads); largest difference {deviation:.1e} of the peak")
            rows.append((name, "FFTKDE", t, t1, tn))
        print()
    if rows:
        print(f"| case | peer | peer s | _vorel 1 thread s | ratio | _vorel {THREADS} threads s "
              "| ratio |")
        print("|---|---|---|---|---|---|---|")
        for name, peer, t, t1, tn in rows:
            print(f"| {name} | {peer} | {t:.3f} | {t1:.3f} | {t / t1:.2f} | {tn:.3f} | "
                  f"{t / tn:.2f} |")
    finish()


if __name__ == "__main__":
    child() if CHILD else main()
