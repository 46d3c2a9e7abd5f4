"""The three surface functions as Python sees them, whole calls (argument conversion, the DEM
copy and the result arrays included), on one thread:

  - intersect_plane_grid on two 2000 x 2000 DEMs, a flat one that the plane does not cross and
    a rolling terrain that it does, beside the same vertices computed with vectorised NumPy:
    the signed distance of every node (the DEM minus the plane, along the plane's normal), its
    sign changes along rows and along columns, and the crossing positions on those cell sides
    interpolated linearly. Both are timed in the same run; the ratio is NumPy's time over
    _vorel's. The NumPy vertices must be _vorel's vertices: the same cell sides, at the same
    positions within 1e-6 map units. On the rolling terrain, also beside scikit-image's
    measure.find_contours on the distances, when scikit-image is installed;
  - intersect_mesh_grid with a 100 000-face mesh over a 2000 x 2000 DEM;
  - best_fit_planes on 1 000 000 points in 200-unit cells, in points per second, against the
    same per-cell fit written as batched NumPy (points sorted by cell, 3 x 3 scatter matrices
    summed per cell, one batched numpy.linalg.eigh), with the peak memory of each (the growth
    of the process's peak resident set, measured in a fresh interpreter). The NumPy fit of the
    distinct points must agree with best_fit_planes: the same cells and counts, attitudes within
    1e-6 degrees on well-conditioned cells.

Medians of several runs (5 by default); ratios are measured in the same run.

    PYTHONPATH=build/<dir>/pylib python3 bench/surfaces_compare.py [--quick] [runs]

--quick: 200 x 200 DEMs, a small mesh and 20 000 points, one run. Exits non-zero when a check
fails. BLAS and OpenMP are held to one thread, like the functions timed.
"""

import inspect
import os
import statistics
import subprocess
import sys

for _name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_name, "1")

import numpy as np  # noqa: E402

import _vorel  # noqa: E402
from bench_common import (  # noqa: E402
    QUICK, check, finish, median_time, optional_peer, positional)

k = _vorel.kernels


def pixel_centres(origin, size, n):
    """The coordinate of the centres of n pixels along one axis of a north-up grid."""
    return origin + (np.arange(n) + 0.5) * size


def terrain(n):
    """Rolling terrain on a north-up grid of 10-unit pixels, about 300 units of relief."""
    gt = [0.0, 10.0, 0.0, 10.0 * n, 0.0, -10.0]
    x = pixel_centres(gt[0], gt[1], n)
    y = pixel_centres(gt[3], gt[5], n)
    X, Y = np.meshgrid(x, y)
    dem = (500.0 + 120.0 * np.sin(X / 3100.0) * np.cos(Y / 2300.0)
           + 60.0 * np.sin(X / 700.0 + Y / 900.0) + 8.0 * np.sin(X / 37.0) * np.sin(Y / 53.0))
    return np.ascontiguousarray(dem), gt


def signed_distances(dem, gt, src, normal):
    """The signed distance of every node of a north-up DEM from the plane, grouped as
    ((x - px) nx + (y - py) ny) + (z - pz) nz."""
    x = pixel_centres(gt[0], gt[1], dem.shape[1])
    y = pixel_centres(gt[3], gt[5], dem.shape[0])
    plane = (x - src[0]) * normal[0] + ((y - src[1]) * normal[1])[:, None]
    return plane + (dem - src[2]) * normal[2], x, y


def numpy_vertices(dem, gt, src, normal):
    """The plane's crossings of the cell sides of a north-up DEM, vectorised: (N, 3) vertices on
    the sides along rows and (M, 3) on the sides along columns, a node counting as above the
    plane when its distance is >= 0."""
    f, x, y = signed_distances(dem, gt, src, normal)
    above = f >= 0
    i, j = np.nonzero(above[:, :-1] != above[:, 1:])
    f1, z1 = f[i, j], dem[i, j]
    t = f1 / (f1 - f[i, j + 1])
    along_rows = np.column_stack([x[j] + t * gt[1], y[i], t * (dem[i, j + 1] - z1) + z1])
    i, j = np.nonzero(above[:-1] != above[1:])
    f1, z1 = f[i, j], dem[i, j]
    t = f1 / (f1 - f[i + 1, j])
    along_columns = np.column_stack([x[j], y[i] + t * gt[5], t * (dem[i + 1, j] - z1) + z1])
    return along_rows, along_columns


def same_vertices(points, along_rows, along_columns, gt, shape):
    """Whether _vorel's vertices are the NumPy ones: a vertex on a side along a row has that
    row's y exactly, one on a side along a column that column's x; each group, sorted, must
    match within 1e-6 map units."""
    x = pixel_centres(gt[0], gt[1], shape[1])
    y = pixel_centres(gt[3], gt[5], shape[0])
    on_row, on_column = np.isin(points[:, 1], y), np.isin(points[:, 0], x)
    if np.any(on_row == on_column):  # on both (at a node) or on neither
        return False

    def matches(ours, theirs, line, position):
        if len(ours) != len(theirs):
            return False
        ours = ours[np.lexsort((ours[:, position], ours[:, line]))]
        theirs = theirs[np.lexsort((theirs[:, position], theirs[:, line]))]
        return np.array_equal(ours[:, line], theirs[:, line]) and np.allclose(
            ours, theirs, rtol=0, atol=1e-6)

    return (matches(points[on_row], along_rows, 1, 0)
            and matches(points[on_column], along_columns, 0, 1))


def plane_case(runs):
    n = 200 if QUICK else 2000
    rolling, gt = terrain(n)
    middle = 5.0 * n
    dip_dir, dip = 135.0, 20.0
    normal = k.plane_normal(dip_dir, dip)
    cases = [
        # Every node lies above a plane that passes 10 000 units below the middle of the DEM.
        ("flat, no crossing", np.full((n, n), 500.0), (middle, middle, -10000.0)),
        ("rolling terrain", rolling, (middle, middle, 500.0)),
    ]
    print(f"intersect_plane_grid, {n} x {n} DEM, plane dipping {dip:g} toward {dip_dir:g}; "
          f"medians of {runs} run(s), one thread")
    print(f"  {'DEM':<18} {'_vorel s':>9} {'NumPy s':>9} {'NumPy/_vorel':>13} {'chords':>7} "
          f"{'vertices':>9}  same vertices")
    for name, dem, src in cases:
        ours, theirs = [], []
        for _ in range(runs):  # alternated, so that both see the same machine state
            t, (points, segments) = median_time(
                lambda: k.intersect_plane_grid(dem, gt, src, dip_dir, dip), 1)
            ours.append(t)
            t, (along_rows, along_columns) = median_time(
                lambda: numpy_vertices(dem, gt, src, normal), 1)
            theirs.append(t)
        a, b = np.median(ours), np.median(theirs)
        same = same_vertices(points, along_rows, along_columns, gt, dem.shape)
        check(same, f"intersect_plane_grid and the NumPy vertices on the {name} DEM")
        print(f"  {name:<18} {a:9.4f} {b:9.4f} {b / a:12.2f}x {len(segments):7} "
              f"{len(points):9}  {'yes' if same else 'NO'}")

    measure = optional_peer("skimage.measure")
    if measure is None:
        return
    dem, src = cases[1][1], cases[1][2]
    mine, other = [], []
    for _ in range(runs):
        mine.append(median_time(lambda: k.intersect_plane_grid(dem, gt, src, dip_dir, dip), 1)[0])
        t, contours = median_time(
            lambda: measure.find_contours(signed_distances(dem, gt, src, normal)[0], 0.0), 1)
        other.append(t)
    a, b = np.median(mine), np.median(other)
    print(f"  skimage.measure.find_contours on the rolling terrain's distances: {b:.4f} s "
          f"({sum(len(c) for c in contours)} contour points); ratio {b / a:.2f}x")


def mesh_case(runs):
    n = 200 if QUICK else 2000
    dem, gt = terrain(n)
    m = 24 if QUICK else 224
    extent = 10.0 * n
    jj, ii = np.meshgrid(np.arange(m), np.arange(m))
    x = extent * jj / (m - 1)
    y = extent * ii / (m - 1)
    z = 500.0 + 150.0 * np.sin(x / 2500.0) + 0.004 * (y - extent / 2)
    vertices = np.column_stack([x.ravel(), y.ravel(), z.ravel()])
    a = (ii[:-1, :-1] * m + jj[:-1, :-1]).ravel()
    faces = np.concatenate([np.column_stack([a, a + 1, a + m]),
                            np.column_stack([a + m, a + 1, a + m + 1])]).astype(np.int64)
    t, (points, _, _, stats) = median_time(
        lambda: k.intersect_mesh_grid(dem, gt, vertices, faces), runs)
    print(f"intersect_mesh_grid   {len(faces)} faces over {n} x {n} DEM: {t:.3f} s, "
          f"{len(faces) / t / 1e6:.2f} M faces/s ({len(points)} crossings, "
          f"{stats['dem_triangle_pairs']} DEM triangle pairs)")


# Points scattered about a folded surface, every 300th a near-duplicate (0.01 from the one
# before), about 100 to a 200-unit cell: 10^6 over 20 km x 20 km, or fewer at the same density.
BEST_FIT_POINTS = """
import numpy as np
rng = np.random.default_rng(20240612)
n = {n}
extent = 20000 * (n / 1e6) ** 0.5
x = rng.uniform(0, extent, n)
y = rng.uniform(0, extent, n)
points = np.column_stack([x, y, 500 + 150 * np.sin(x / 2500) + 0.1 * y + rng.normal(0, 2, n)])
points[299::300] = points[298::300] + [0.01, 0, 0]  # near-duplicates
"""

PEAK = """
def rss():
    with open('/proc/self/status') as f:
        return {{l.split(':')[0]: int(l.split()[1]) for l in f if l.startswith(('VmRSS', 'VmHWM'))}}
before = rss()['VmRSS']
result = {call}
print((rss()['VmHWM'] - before) / 1024)
"""


def numpy_best_fit(points, cell_size, max_collinearity=3.0):
    """Per-cell total-least-squares planes in batched NumPy: the points sorted by cell, each
    cell's centroid and 3 x 3 scatter matrix summed with reduceat, one batched eigh; the cells of
    three or more points whose collinearity passes, in (row, column) order. No coincidence
    merge."""
    x, y = points[:, 0], points[:, 1]
    x_min, y_max = x.min(), y.max()
    columns = int((x.max() - x_min) // cell_size) + 1
    key = ((y_max - y) / cell_size).astype(np.int64) * columns
    key += ((x - x_min) / cell_size).astype(np.int64)
    order = np.argsort(key)
    key = key[order]
    p = points[order]
    starts = np.flatnonzero(np.r_[True, key[1:] != key[:-1]])
    counts = np.diff(np.r_[starts, len(key)])
    centroids = np.add.reduceat(p, starts, axis=0) / counts[:, None]
    d = p - np.repeat(centroids, counts, axis=0)
    products = np.column_stack([d[:, 0] * d[:, 0], d[:, 0] * d[:, 1], d[:, 0] * d[:, 2],
                                d[:, 1] * d[:, 1], d[:, 1] * d[:, 2], d[:, 2] * d[:, 2]])
    sums = np.add.reduceat(products, starts, axis=0)
    values, vectors = np.linalg.eigh(sums[:, [0, 1, 2, 1, 3, 4, 2, 4, 5]].reshape(-1, 3, 3))
    singular = np.sqrt(np.clip(values[:, ::-1], 0.0, None))
    normal = vectors[:, :, 0] * np.where(vectors[:, 2:3, 0] < 0, -1.0, 1.0)
    dip_dir = np.degrees(np.arctan2(normal[:, 0], normal[:, 1]))
    dip_dir[dip_dir < 0] += 360.0
    dip = np.degrees(np.arccos(np.clip(normal[:, 2], -1.0, 1.0)))
    with np.errstate(divide="ignore", invalid="ignore"):
        collinearity = np.where(singular[:, 1] <= singular[:, 0] * 1e-6, np.inf,
                                -np.log10(singular[:, 1] / singular[:, 0]))
    kept = (counts >= 3) & (collinearity <= max_collinearity)
    cells = key[starts]
    return {"cells": np.column_stack([cells // columns, cells % columns])[kept],
            "attitudes": np.column_stack([dip_dir, dip])[kept], "centroids": centroids[kept],
            "singular_values": singular[kept], "point_counts": counts[kept],
            "collinearity": collinearity[kept]}


def peak_mib(setup, call):
    """The growth of the peak resident set of `call` in a fresh interpreter, after `setup`."""
    code = setup + PEAK.format(call=call)
    return float(subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                                check=True).stdout)


def best_fit_case(runs):
    n = 20_000 if QUICK else 1_000_000
    setup = BEST_FIT_POINTS.format(n=n)
    scope = {}
    exec(setup, scope)
    points = scope["points"]

    # Alternate the two so that both see the same machine state; medians of each.
    mine, theirs = [], []
    for _ in range(runs):
        t, (field, stats) = median_time(lambda: k.best_fit_planes(points, 200.0), 1)
        mine.append(t)
        theirs.append(median_time(lambda: numpy_best_fit(points, 200.0), 1)[0])
    a, b = statistics.median(mine), statistics.median(theirs)
    peer_source = "import numpy as np\n" + inspect.getsource(numpy_best_fit)
    peak = peak_mib(setup + "import _vorel\n", "_vorel.kernels.best_fit_planes(points, 200.0)")
    peer_peak = peak_mib(setup + peer_source, "numpy_best_fit(points, 200.0)")
    print(f"best_fit_planes       {n} points: {a:.3f} s, {n / a / 1e6:.2f} M points/s, peak "
          f"memory {peak:.0f} MiB beyond the input ({stats['distinct_points']} distinct, "
          f"{stats['cells_fitted']} cells fitted)")
    print(f"  batched NumPy per-cell fit (argsort, reduceat, eigh): {b:.3f} s, peak memory "
          f"{peer_peak:.0f} MiB; best_fit_planes is {b / a:.2f} times as fast")

    # The NumPy fit of the distinct points (the near-duplicates are exactly the points the merge
    # drops here) agrees with best_fit_planes to rounding on well-conditioned cells: planes
    # well away from the horizontal (a defined dip direction) and far from a line.
    distinct = np.delete(points, np.s_[299::300], axis=0)
    check(stats["distinct_points"] == len(distinct), "best_fit_planes: the distinct points")
    peer = numpy_best_fit(distinct, 200.0)
    same_cells = np.array_equal(peer["cells"], field["cells"]) and np.array_equal(
        peer["point_counts"], field["point_counts"])
    check(same_cells, "best_fit_planes: the same cells and point counts as the NumPy fit")
    if same_cells:
        good = (field["attitudes"][:, 1] > 1.0) & (field["collinearity"] < 1.0)
        turn = (field["attitudes"][:, 0] - peer["attitudes"][:, 0] + 180.0) % 360.0 - 180.0
        check(good.sum() > 0.9 * len(good), "best_fit_planes: most cells well conditioned")
        check(np.abs(turn[good]).max() < 1e-6 and
              np.abs(field["attitudes"][good, 1] - peer["attitudes"][good, 1]).max() < 1e-6,
              "best_fit_planes: attitudes within 1e-6 degrees of the NumPy fit")
        scale = peer["singular_values"][:, :1]  # s1: the spread of the cell's points
        check(np.allclose(field["centroids"], peer["centroids"], rtol=1e-12, atol=0) and
              np.all(np.abs(field["singular_values"] - peer["singular_values"]) <= 1e-6 * scale),
              "best_fit_planes: centroids and singular values as the NumPy fit's")


def main():
    runs = 1 if QUICK else positional(0, 5)
    print(f"surfaces_compare: medians of {runs} run(s)")
    plane_case(runs)
    mesh_case(runs)
    best_fit_case(runs)
    finish()


if __name__ == "__main__":
    main()
