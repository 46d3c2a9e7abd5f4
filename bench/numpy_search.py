"""The grid search of invert_stress written in NumPy, vectorised as a careful user would write it,
timed beside invert_stress on the same faults (100 and 1 000 at the default steps).

The NumPy search enumerates the same candidates (the same running sums, reference vectors and
S3 rolls) and scores each by the mean angle between the shear direction and the slickenline.
It takes the algebraic shortcuts the exact search cannot: the three quantities a misfit needs
(n.T.n, |T n|^2 and v.T.n) are quadratic forms, so a block of candidates against all faults is
three small matrix products, and the slip direction is the shear direction itself rather than
the slip vector rebuilt from its rake.

    PYTHONPATH=build/<dir>/pylib python3 bench/numpy_search.py [--quick]

--quick: 30 faults at steps 20 and 0.2, one run. Exits non-zero unless both searches find the
same best S1 axis and mean misfit.

BLAS and OpenMP are held to one thread, like invert_stress, which searches on one core.
"""

import os

for _name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_name, "1")

import numpy as np  # noqa: E402

import _vorel  # noqa: E402
from bench_common import QUICK, check, finish, median_time  # noqa: E402

k = _vorel.kernels
D2R = 0.017453292519943295
R2D = 57.29577951308232


def as_versor(trend, plunge):
    t, p = np.asarray(trend) * D2R, np.asarray(plunge) * D2R
    v = np.stack([np.cos(p) * np.sin(t), np.cos(p) * np.cos(t), -np.sin(p)], axis=-1)
    return v / np.linalg.norm(v, axis=-1, keepdims=True)


def candidates(a=10.0, f=0.1):
    """Unit S1, S2, S3 and phi of every candidate, in enumeration order."""
    s1_axes, s3_vectors = [], []
    p = 0.0
    while True:
        r = np.array([1.0, 6.123233995736766e-17, -0.0] if abs(p) > 89.0
                     else [0.0, 6.123233995736766e-17, -1.0])
        t = 0.0
        while True:
            s1 = as_versor(t, p)
            u1 = np.cross(s1, r)
            u1 /= np.linalg.norm(u1)
            u2 = np.cross(s1, u1)
            e = 0.0
            while True:
                s1_axes.append((t, p))
                s3_vectors.append(np.cos(e * D2R) * u1 + np.sin(e * D2R) * u2)
                e += a
                if not e < 179.999999999:
                    break
            t += a
            if not t < 359.999999999:
                break
        if p >= 89.999999999 or not p + a <= 90.000000001:
            break
        p += a
    phis = [0.0]
    while phis[-1] + f <= 1.000000001:
        phis.append(phis[-1] + f)
    phis = np.minimum(np.array(phis), 1.0)

    s1_axes = np.array(s1_axes)
    s1 = as_versor(s1_axes[:, 0], s1_axes[:, 1])
    s3 = np.array(s3_vectors)
    s3 /= np.linalg.norm(s3, axis=1, keepdims=True)
    s2 = np.cross(s3, s1)
    s2 /= np.linalg.norm(s2, axis=1, keepdims=True)
    n_phi = len(phis)
    return (np.repeat(s1, n_phi, axis=0), np.repeat(s2, n_phi, axis=0),
            np.repeat(s3, n_phi, axis=0), np.tile(phis, len(s1)))


def sym6(m):
    """xx, yy, zz, xy, xz, yz of symmetric (..., 3, 3) matrices."""
    return np.stack([m[..., 0, 0], m[..., 1, 1], m[..., 2, 2],
                     m[..., 0, 1], m[..., 0, 2], m[..., 1, 2]], axis=-1)


def bilinear6(a, b):
    """Coefficients c with c . sym6(T) = a.T.b for symmetric T."""
    return np.stack([a[:, 0] * b[:, 0], a[:, 1] * b[:, 1], a[:, 2] * b[:, 2],
                     a[:, 0] * b[:, 1] + a[:, 1] * b[:, 0],
                     a[:, 0] * b[:, 2] + a[:, 2] * b[:, 0],
                     a[:, 1] * b[:, 2] + a[:, 2] * b[:, 1]], axis=0)


def numpy_search(rows, grid, block=1024, threshold=1e-05):
    s1, s2, s3, phi = grid
    strike, dip = rows[:, 0] * D2R, rows[:, 1] * D2R
    dd = strike + np.pi / 2
    n = np.stack([np.sin(dip) * np.sin(dd), np.sin(dip) * np.cos(dd), np.cos(dip)], axis=1)
    v = as_versor(rows[:, 2], rows[:, 3])
    nn, vn = bilinear6(n, n), bilinear6(v, n)
    n_dot_v = np.einsum("ij,ij->i", n, v)

    # T = s1 s1^T + phi s2 s2^T (sigma1 = 1, sigma3 = 0) and its square.
    t = s1[:, :, None] * s1[:, None, :] + phi[:, None, None] * s2[:, :, None] * s2[:, None, :]
    t6, tt6 = sym6(t), sym6(t @ t)

    means = np.empty(len(phi))
    counts = np.empty(len(phi))
    for start in range(0, len(phi), block):
        sl = slice(start, start + block)
        sn = -(t6[sl] @ nn)               # normal stress (tension positive)
        shear2 = tt6[sl] @ nn - sn * sn   # |traction|^2 - sn^2
        tv = -(t6[sl] @ vn)
        valid = shear2 > threshold * threshold
        shear = np.sqrt(np.where(valid, shear2, 1.0))
        c = np.clip((tv - sn * n_dot_v) / shear, -1.0, 1.0)
        misfit = np.degrees(np.arccos(c))
        misfit = np.where(valid, misfit, 0.0)
        count = valid.sum(axis=1)
        counts[sl] = count
        with np.errstate(invalid="ignore", divide="ignore"):
            means[sl] = misfit.sum(axis=1) / count
    scored = np.flatnonzero(counts > 0)
    order = scored[np.lexsort((-counts[scored], means[scored]))][:6]
    return order, means[order]


def synthetic_rows(n, seed):
    """Faults explained by one tensor, with 10 degrees of noise on the rake."""
    rng = np.random.default_rng(seed)
    rows = []
    while len(rows) < n:
        strike, dip = rng.uniform(0, 360), rng.uniform(10, 80)
        s = k.solve_stress(75, 20, 165, 0, 0.35, strike, dip, shear_threshold=1e-3)
        if not s["is_valid"]:
            continue
        rake = s["theoretical_rake"] + rng.normal(0, 10)
        trend, plunge = k.rake_to_slickenline(strike, dip, rake)
        rows.append((strike, dip, trend, plunge))
    return np.array(rows)


def main():
    runs = 1 if QUICK else 3
    a, f = (20.0, 0.2) if QUICK else (10.0, 0.1)
    grid = candidates(a, f)
    pairs_per_fault = len(grid[3])
    print(f"{pairs_per_fault} candidates; medians of {runs} run(s); one thread each")
    print(f"{'faults':>7} | {'numpy s':>9} {'pairs/s':>10} | {'invert_stress s':>15} "
          f"{'pairs/s':>10} | {'numpy / invert':>14} | same best")
    for n in (30,) if QUICK else (100, 1000):
        rows = synthetic_rows(n, n)
        t_np, (order, means) = median_time(lambda: numpy_search(rows, grid), runs)
        t_v, result = median_time(lambda: k.invert_stress(rows, angle_step_degrees=a,
                                                          phi_step=f), runs)
        pairs = pairs_per_fault * n
        best = result["best"]
        s1 = grid[0][order[0]]
        v1 = as_versor(*best["s1"])
        same = (abs(abs(float(s1 @ v1)) - 1) < 1e-9
                and abs(means[0] - best["mean_misfit_degrees"]) < 1e-6)
        check(same, f"the NumPy search and invert_stress on {n} faults")
        print(f"{n:>7} | {t_np:9.3f} {pairs / t_np:10.3e} | {t_v:15.3f} {pairs / t_v:10.3e}"
              f" | {t_np / t_v:13.2f}x | {same}")
    finish()


if __name__ == "__main__":
    main()
