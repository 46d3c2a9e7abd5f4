"""covering_grid, kernel_profile and density_field."""

import math

import numpy as np
import pytest

from helpers import (BANDWIDTH_REFUSAL, GRID_REFUSAL, INF, NAN, bits, needs_throwing_new,
                     raises_exactly, run_in_threads, run_parallel_python)

COVER_REFUSAL = (
    "could not cover those points: spacing and margin must be positive and finite, and every "
    "coordinate must be a number"
)
UNKNOWN_TAIL = ": expected 'quartic', 'gaussian' or 'truncated_gaussian'"


def dimension_refusal(d):
    return f"a field must have 1, 2 or 3 coordinates per observation, not {d}"


def pts(*rows):
    return np.array(rows, dtype=np.float64).reshape(len(rows), -1)


# covering_grid


@pytest.mark.parametrize(
    "points, spacing, margin, origin, counts",
    [
        (pts([4.25, -1.0]), [1.0, 2.0], 0.0, [4.25, -1.0], [1, 1]),
        (pts([0.0], [10.0]), [3.0], 0.0, [0.0], [4]),
        (pts([0.0], [10.0]), [2.5], 0.0, [0.0], [5]),
        (pts([0.0], [10.0]), [3.0], 1.0, [-1.0], [5]),
        (pts([0.0], [0.3]), [0.1], 0.0, [0.0], [3]),  # q = 2.9999999999999996
        (pts([0.0, 0.0], [10.0, 5.0]), [3.0, 2.0], 0.0, [0.0, 0.0], [4, 3]),
        (pts([0.0], [10.0]), [3.0], -0.0, [0.0], [4]),
        (pts([0.0], [10.0]), [3.0], 5e-324, [-5e-324], [4]),
        (pts([7.0, 1.0, 2.0]), [5e-324, 1.0, 1.0], 0.0, [7.0, 1.0, 2.0], [1, 1, 1]),
    ],
)
def test_covering_grid(k, points, spacing, margin, origin, counts):
    grid = k.covering_grid(points, spacing, margin=margin)
    assert list(grid) == ["origin", "spacing", "counts", "node_count"]
    assert grid["origin"] == origin
    assert grid["spacing"] == [float(s) for s in spacing]
    assert grid["counts"] == counts
    assert all(type(c) is int for c in grid["counts"])
    assert grid["node_count"] == math.prod(counts)


def test_covering_grid_feeds_density_field(k):
    points = pts([0.0, 0.0], [10.0, 5.0])
    grid = k.covering_grid(points, [3, 2])
    del grid["node_count"]
    values = k.density_field(points, bandwidth=[1.0, 1.0], **grid)
    assert values.shape == (12,)
    # Flat index 5 is node (1, 1); a Fortran reshape to counts lays the values on the grid.
    on_grid = values.reshape(grid["counts"], order="F")
    assert on_grid[0, 0] == values[0] == 0.9549296585513721
    assert bits([on_grid[1, 1]]) == bits([values[5]])


@pytest.mark.parametrize(
    "points, spacing, margin, message",
    [
        (np.empty((0, 2)), [1.0], 0.0, "no points to cover"),  # whatever spacing holds
        (np.empty((0, 7)), "ab", 0.0, None),  # a str is refused by its conversion first
        (np.zeros((2, 4)), [1.0, 1.0, 1.0], 0.0, "spacing has 3 entries for points with 4 coordinates"),
        (np.zeros((2, 4)), [1.0] * 4, 0.0, dimension_refusal(4)),
        (np.zeros((2, 0)), [], 0.0, dimension_refusal(0)),
        (pts([0.0], [1.0]), [1.0], -5e-324, COVER_REFUSAL),
        (pts([0.0], [1.0]), [1.0], -1.0, COVER_REFUSAL),
        (pts([0.0], [1.0]), [1.0], NAN, COVER_REFUSAL),
        (pts([0.0], [1.0]), [1.0], INF, COVER_REFUSAL),
        (pts([0.0], [1.0]), [0.0], 0.0, COVER_REFUSAL),
        (pts([0.0], [1.0]), [-1.0], 0.0, COVER_REFUSAL),
        (pts([0.0], [1.0]), [5e-324], 0.0, COVER_REFUSAL),  # an infinite quotient
        (pts([0.0, NAN], [1.0, 1.0]), [1.0, 1.0], 0.0, COVER_REFUSAL),
        (pts([0.0, 1.0], [INF, 1.0]), [1.0, 1.0], 0.0, COVER_REFUSAL),
        (pts([0.0, 0.0], [2.0**32, 2.0**32]), [1.0, 1.0], 0.0, COVER_REFUSAL),  # 2^64 nodes
    ],
)
def test_covering_grid_refusals(k, points, spacing, margin, message):
    if message is None:
        with pytest.raises(TypeError):
            k.covering_grid(points, spacing, margin)
        return
    with raises_exactly(ValueError, message):
        k.covering_grid(points, spacing, margin)


# kernel_profile


@pytest.mark.parametrize(
    "args, reach, peak, mass",
    [
        (([1.0],), [1.0], 0.9374999999999998, 1.0),
        (([2.0, 4.0], "gaussian"), None, 0.019894367886486918, 1.0),
        (([1.0, 1.0, 1.0], "truncated_gaussian"), [4.0, 4.0, 4.0], 0.06349363593424097, 0.9988660157102129),
        (([1.0], "truncated_gaussian"), [4.0], 0.3989422804014327, 0.9999366575163356),
        (([1.0, 1.0], "truncated_gaussian"), [4.0, 4.0], 0.15915494309189535, 0.9996645373721158),
        (([1.0], "truncated_gaussian", 1.0), [1.0], 0.3989422804014327, 0.6826894921370852),
        (([1.0, 1.0], "truncated_gaussian", 1.0), [1.0, 1.0], 0.15915494309189535, 0.39346934028736746),
        (([1.0] * 3, "truncated_gaussian", 1.0), [1.0] * 3, 0.06349363593424097, 0.1987480430987994),
        (([1.0, 1.0], "truncated_gaussian", 10.0), [10.0, 10.0], 0.15915494309189535, 1.0000000000005869),
        (([3.0, 0.5], "truncated_gaussian", 1.5), [4.5, 0.75], 0.15915494309189535 / 1.5, None),
        (([1.0, 1.0, 1.0], "quartic"), [1.0] * 3, 1.0444543140405638, 1.0),
        (([1.0, 1.0], "quartic", NAN), [1.0, 1.0], 0.9549296585513721, 1.0),  # NaN not looked at
        (([1.0], "gaussian", NAN), None, 0.3989422804014327, 1.0),
        (([1e-200, 1e-200],), [1e-200, 1e-200], INF, 1.0),  # the product underflows
        (([5e-324],), [5e-324], INF, 1.0),
    ],
)
def test_kernel_profile(k, args, reach, peak, mass):
    profile = k.kernel_profile(*args)
    assert list(profile) == ["reach", "peak", "retained_mass"]
    assert profile["reach"] == reach
    assert profile["peak"] == peak
    if mass is not None:
        assert profile["retained_mass"] == mass


@pytest.mark.parametrize(
    "args, message",
    [
        (([],), dimension_refusal(0)),
        (([1.0] * 4, "no such kernel"), dimension_refusal(4)),  # the dimension first
        (([1.0, 0.0],), BANDWIDTH_REFUSAL),
        (([1.0, NAN], "no such kernel"), BANDWIDTH_REFUSAL),  # the bandwidth before the name
        (([-1.0],), BANDWIDTH_REFUSAL),
        (([INF],), BANDWIDTH_REFUSAL),
        (([1.0], "Quartic"), 'unknown kernel "Quartic"' + UNKNOWN_TAIL),
        (([1.0], " quartic"), 'unknown kernel " quartic"' + UNKNOWN_TAIL),
        (([1.0], 'say "hi"\\'), 'unknown kernel "say \\"hi\\"\\\\"' + UNKNOWN_TAIL),
        (([1.0], "a\tb\rc\nd\0e"), 'unknown kernel "a\\tb\\rc\\nd\\0e"' + UNKNOWN_TAIL),
        (([1.0], "géo"), 'unknown kernel "géo"' + UNKNOWN_TAIL),
        (([1.0], "gauss", 0.0), 'unknown kernel "gauss"' + UNKNOWN_TAIL),  # before the truncation
        (([1.0], "truncated_gaussian", 0.0), "truncation must be a positive finite number of bandwidths, not 0"),
        (([1.0], "truncated_gaussian", -0.0), "truncation must be a positive finite number of bandwidths, not -0"),
        (([1.0], "truncated_gaussian", NAN), "truncation must be a positive finite number of bandwidths, not NaN"),
        (([1.0], "truncated_gaussian", INF), "truncation must be a positive finite number of bandwidths, not inf"),
        (([1.0], "truncated_gaussian", -INF), "truncation must be a positive finite number of bandwidths, not -inf"),
        (([1.0], "truncated_gaussian", -1.5), "truncation must be a positive finite number of bandwidths, not -1.5"),
    ],
)
def test_kernel_profile_refusals(k, args, message):
    with raises_exactly(ValueError, message):
        k.kernel_profile(*args)


# density_field


def test_density_field_worked_examples(k):
    one = k.density_field(pts([0.0, 0.0]), [0, 0], [1, 1], [3, 1], [1, 1])
    assert one.dtype == np.float64 and one.shape == (3,)
    assert bits(one) == bits([0.9549296585513721, -0.0, -0.0])  # at distance 1: nothing
    two = k.density_field(pts([0.0], [0.5]), [0], [0.5], [3], [1], kernel="quartic")
    assert bits(two) == bits([1.4648437499999996, 1.4648437499999996, 0.5273437499999999])
    two[0] = 7.0  # the result is the caller's
    assert two[0] == 7.0


# A point exactly at the truncation keeps its Gaussian weight, even where the rounding of the
# cell side (0.3 * 3 = 0.8999999999999999) or of the node's quotient (3.9999999999999996 / 4)
# puts it two cells from the node; along any axis.
@pytest.mark.parametrize(
    "point, origin, bandwidth, truncation, value",
    [
        ([-0.9], [0.0], [0.3], 3.0, 0.014772828039793358),
        ([0.9], [0.0], [0.3], 3.0, 0.014772828039793358),
        ([8.0], [3.9999999999999996], [1.0], 4.0, 0.00013383022576488537),
        ([0.0, -0.9], [0.0, 0.0], [1.0, 0.3], 3.0, 0.005893505706173389),
        ([5.0, -0.9, 2.0], [5.0, 0.0, 2.0], [1.0, 0.3, 1.0], 3.0, 0.0023511686059796673),
        ([5.0, 2.0, 8.0], [5.0, 2.0, 3.9999999999999996], [1.0] * 3, 4.0, 2.1299741965585834e-05),
    ],
)
def test_density_field_keeps_a_point_at_the_truncation(k, point, origin, bandwidth, truncation, value):
    d = len(point)
    got = k.density_field(pts(point), origin, [1.0] * d, [1] * d, bandwidth, "truncated_gaussian", truncation)
    assert bits(got) == bits([value])


@pytest.mark.parametrize("kernel", ["quartic", "gaussian", "truncated_gaussian"])
def test_density_field_ignores_points_that_are_not_finite(k, kernel):
    grid = dict(origin=[-1.0, 0.0], spacing=[0.5, 0.75], counts=[5, 3], bandwidth=[1.0, 2.0], kernel=kernel)
    good = pts([0.0, 0.5], [0.3, 1.0])
    mixed = pts([NAN, 0.0], [0.0, 0.5], [1.0, INF], [0.3, 1.0], [-INF, NAN])
    assert bits(k.density_field(mixed, **grid)) == bits(k.density_field(good, **grid))
    assert bits(k.density_field(np.empty((0, 2)), **grid)) == bits([-0.0] * 15)
    # Far from every point, every node holds -0.0, not +0.0 (the Gaussian's weights underflow).
    far = dict(grid, origin=[1e4, 1e4])
    assert bits(k.density_field(good, **far)) == bits([-0.0] * 15)


def test_density_field_reads_arrays_of_any_strides(k):
    rng = np.random.default_rng(3)
    base = rng.normal(size=(40, 6)) * 3.0
    view = base[::-2, 1::2]  # negative and non-unit strides
    args = ([-5.0, -5.0, -5.0], [1.0, 1.0, 1.0], [11, 11, 11], [2.0, 2.0, 2.0])
    assert bits(k.density_field(view, *args)) == bits(k.density_field(np.ascontiguousarray(view), *args))
    assert bits(k.density_field(view, *args)) == bits(k.density_field(np.asfortranarray(view), *args))


@pytest.mark.parametrize(
    "points, origin, spacing, counts, bandwidth, kernel, truncation, message",
    [
        # The dimension comes before the grid is looked at.
        (np.zeros((1, 4)), [0], [0], [0], [], "x", NAN, dimension_refusal(4)),
        (np.zeros((0, 0)), [], [], [], [], "x", NAN, dimension_refusal(0)),
        (np.zeros((1, 3)), [0, 0], [1], [1], [], "x", NAN, "origin has 2 entries for a 3-dimensional field"),
        (np.zeros((1, 2)), [0, 0], [1], [1], [], "x", NAN, "spacing has 1 entries for a 2-dimensional field"),
        (np.zeros((1, 2)), [0, 0], [1, 1], [1, 1, 1], [], "x", NAN, "counts has 3 entries for a 2-dimensional field"),
        (np.zeros((1, 2)), [0, 0], [1, 1], [0, 5], [], "x", NAN, GRID_REFUSAL),
        (np.zeros((1, 2)), [NAN, 0], [1, 1], [1, 1], [], "x", NAN, GRID_REFUSAL),
        (np.zeros((1, 2)), [0, -INF], [1, 1], [1, 1], [], "x", NAN, GRID_REFUSAL),
        (np.zeros((1, 2)), [0, 0], [0.0, 1], [1, 1], [], "x", NAN, GRID_REFUSAL),
        (np.zeros((1, 2)), [0, 0], [1, -1], [1, 1], [], "x", NAN, GRID_REFUSAL),
        (np.zeros((1, 2)), [0, 0], [1, 1], [2**32, 2**32], [], "x", NAN, GRID_REFUSAL),
        (np.zeros((1, 1)), [0], [1], [1], [1, 1], "x", NAN, "bandwidth has 2 entries for a 1-dimensional field"),
        (np.zeros((1, 1)), [0], [1], [1], [0.0], "x", NAN, BANDWIDTH_REFUSAL),
        (np.zeros((1, 1)), [0], [1], [1], [1.0], "x", NAN, 'unknown kernel "x"' + UNKNOWN_TAIL),
        (np.zeros((1, 1)), [0], [1], [1], [1.0], "truncated_gaussian", 0.0,
         "truncation must be a positive finite number of bandwidths, not 0"),
    ],
)
def test_density_field_refusals_in_order(k, points, origin, spacing, counts, bandwidth, kernel, truncation, message):
    with raises_exactly(ValueError, message):
        k.density_field(points, origin, spacing, counts, bandwidth, kernel, truncation)


def test_density_field_conversions_come_first(k):
    with pytest.raises(TypeError):  # a float32 array is not converted
        k.density_field(np.zeros((1, 4), dtype=np.float32), [0], [0], [0], [])
    with pytest.raises(TypeError):  # a float in counts
        k.density_field(np.zeros((1, 4)), [0], [0], [1.5], [])
    with pytest.raises(OverflowError):
        k.density_field(np.zeros((1, 4)), [0], [0], [-1], [])


@needs_throwing_new
@pytest.mark.parametrize("counts", [[2**31, 2**31], [2**30, 2**29], [2**21, 2**21, 2**21]])
def test_density_field_refuses_a_grid_it_cannot_hold(k, counts):
    d = len(counts)
    nodes = math.prod(counts)
    with raises_exactly(MemoryError, f"not enough memory for a density field of {nodes} nodes"):
        k.density_field(np.zeros((1, d)), [0.0] * d, [1.0] * d, counts, [1.0] * d)
    # The interpreter and the module carry on.
    assert bits(k.density_field(pts([0.0]), [0], [1], [2], [1])) == bits([0.9374999999999998, -0.0])


THREADS_CODE = """
import hashlib
import numpy as np
import _vorel

k = _vorel.kernels
rng = np.random.default_rng(11)
centres = rng.uniform(0, 200, size=(5, 2))
points = centres[rng.integers(0, 5, 4000)] + rng.normal(scale=6.0, size=(4000, 2))
points3 = rng.normal(scale=4.0, size=(1500, 3))
digest = hashlib.sha256()
for kernel, bandwidth in (("quartic", 7.0), ("truncated_gaussian", 2.0), ("gaussian", 9.0)):
    counts = [40, 30] if kernel == "gaussian" else [200, 150]
    field = k.density_field(points, [0, 0], [1.0, 1.3], counts, [bandwidth, bandwidth * 0.8], kernel, 3.0)
    digest.update(field.tobytes())
    field3 = k.density_field(points3, [-9, -9, -9], [0.9, 0.9, 0.9], [20, 20, 20], [2.0, 2.5, 3.0], kernel, 2.5)
    digest.update(field3.tobytes())
# Grids long on every axis, summed in many blocks of nodes.
wide = k.density_field(points, [-10, -10], [0.2, 1.0], [1100, 230], [3.0, 4.0], "quartic")
wide3 = k.density_field(points3, [-12, -12, -12], [0.1, 0.8, 0.8], [260, 35, 30], [1.5, 2.0, 2.5], "quartic")
digest.update(wide.tobytes() + wide3.tobytes())
print(digest.hexdigest())
"""


def test_density_field_is_the_same_for_any_number_of_threads():
    one = run_parallel_python(THREADS_CODE, threads=1)
    assert run_parallel_python(THREADS_CODE, threads=4) == one


def test_density_field_from_two_python_threads_at_once(k):
    rng = np.random.default_rng(5)
    inputs = [rng.normal(scale=20.0, size=(3000, 2)), rng.normal(scale=9.0, size=(2000, 2))]
    args = ([-60.0, -60.0], [0.5, 0.5], [240, 240], [4.0, 4.0])
    expected = [bits(k.density_field(p, *args)) for p in inputs]
    results = run_in_threads(lambda i: bits(k.density_field(inputs[i], *args)), 2)
    assert results == expected
