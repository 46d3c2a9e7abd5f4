"""The three surface functions as Python sees them, whole calls (argument conversion, the DEM
copy and the result arrays included):

  - intersect_plane_grid on a 4000 x 4000 DEM, in cells per second, against scikit-image's
    measure.find_contours on the signed-distance grid (the difference between the DEM and the
    plane, computed with NumPy and counted in its time), when scikit-image is installed;
  - intersect_mesh_grid with a 100 000-face mesh over a 2000 x 2000 DEM;
  - best_fit_planes on 1 000 000 points, in points per second, with the peak memory of the
    call (the growth of the process's peak resident set, measured in a fresh interpreter).

Medians of several runs; the ratio is measured in the same run.

    PYTHONPATH=build/<dir>/pylib python3 bench/surfaces_compare.py [runs]
"""
import statistics
import subprocess
import sys
import time

import numpy as np

import _vorel

k = _vorel.kernels


def median_time(call, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def terrain(n):
    """Rolling terrain on a north-up grid of 10-unit pixels, about 300 units of relief."""
    gt = [0.0, 10.0, 0.0, 10.0 * n, 0.0, -10.0]
    j = np.arange(n)
    x = gt[0] + (j + 0.5) * gt[1]
    y = gt[3] + (j + 0.5) * gt[5]
    X, Y = np.meshgrid(x, y)
    dem = (500.0 + 120.0 * np.sin(X / 3100.0) * np.cos(Y / 2300.0)
           + 60.0 * np.sin(X / 700.0 + Y / 900.0) + 8.0 * np.sin(X / 37.0) * np.sin(Y / 53.0))
    return np.ascontiguousarray(dem), gt, X, Y


def plane_case(runs):
    n = 4000
    dem, gt, X, Y = terrain(n)
    src, dip_dir, dip = (20000.0, 20000.0, 500.0), 135.0, 20.0
    normal = np.array(k.plane_normal(dip_dir, dip))
    ours, (points, segments) = median_time(
        lambda: k.intersect_plane_grid(dem, gt, src, dip_dir, dip), runs)
    cells = (n - 1) ** 2
    print(f"intersect_plane_grid  {n} x {n} DEM: {ours:.3f} s, {cells / ours / 1e6:.1f} M cells/s "
          f"({len(segments)} chords, {len(points)} vertices)")
    try:
        from skimage import measure
    except ImportError:
        print("  scikit-image is not installed: no comparison")
        return

    def theirs():
        distance = (((X - src[0]) * normal[0] + (Y - src[1]) * normal[1])
                    + (dem - src[2]) * normal[2])
        return measure.find_contours(distance, 0.0)

    # Alternate the two so that both see the same machine state; medians of each.
    mine, other = [], []
    for _ in range(runs):
        mine.append(median_time(lambda: k.intersect_plane_grid(dem, gt, src, dip_dir, dip), 1)[0])
        t, contours = median_time(theirs, 1)
        other.append(t)
    a, b = statistics.median(mine), statistics.median(other)
    print(f"  skimage.measure.find_contours on the difference grid: {b:.3f} s "
          f"({sum(len(c) for c in contours)} contour points); ours is {b / a:.1f} times as fast")


def mesh_case(runs):
    n = 2000
    dem, gt, _, _ = terrain(n)
    m = 224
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


BEST_FIT_POINTS = """
import numpy as np
rng = np.random.default_rng(20240612)
n = 1_000_000
x = rng.uniform(0, 20000, n)
y = rng.uniform(0, 20000, n)
points = np.column_stack([x, y, 500 + 150 * np.sin(x / 2500) + 0.1 * y + rng.normal(0, 2, n)])
points[299::300] = points[298::300] + [0.01, 0, 0]  # near-duplicates
"""

PEAK = BEST_FIT_POINTS + """
import resource, _vorel
def rss():
    with open('/proc/self/status') as f:
        return {l.split(':')[0]: int(l.split()[1]) for l in f if l.startswith(('VmRSS', 'VmHWM'))}
before = rss()['VmRSS']
result = _vorel.kernels.best_fit_planes(points, 200.0)
print((rss()['VmHWM'] - before) / 1024)
"""


def best_fit_case(runs):
    scope = {}
    exec(BEST_FIT_POINTS, scope)
    points = scope["points"]
    t, (field, stats) = median_time(lambda: k.best_fit_planes(points, 200.0), runs)
    peak = float(subprocess.run([sys.executable, "-c", PEAK], capture_output=True, text=True,
                                check=True).stdout)
    print(f"best_fit_planes       {len(points)} points: {t:.3f} s, {len(points) / t / 1e6:.2f} M "
          f"points/s, peak memory {peak:.0f} MiB beyond the input "
          f"({stats['distinct_points']} distinct, {stats['cells_fitted']} cells fitted)")


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    print(f"surfaces_compare: medians of {runs} runs")
    plane_case(runs)
    mesh_case(runs)
    best_fit_case(runs)


if __name__ == "__main__":
    main()
