"""Surfaces against a DEM (intersect_plane_grid, intersect_mesh_grid) and best-fit planes."""
import math

import numpy as np
import pytest

from helpers import needs_address_space_limit, raises_exactly, run_in_threads, run_python, unaligned

CONTIGUITY = "DEM must be C-contiguous; pass numpy.ascontiguousarray(dem)"
IDENTITY = [0, 1, 0, 0, 0, 1]  # node (i, j) at x = j + 0.5, y = i + 0.5
NORTH_UP_2 = [0, 1, 0, 2, 0, -1]  # for two rows: node (i, j) at x = j + 0.5, y = 1.5 - i
PARAMETERS = "cell_size and coincidence_distance must be positive finite numbers"
VERTICAL_FACE = np.array([[1.0, -10, -100], [1, 10, -100], [1, 0, 100]])
ONE_FACE = np.array([[0, 1, 2]])
ACROSS_THE_CELL = [[1, 1.5, 10], [1, 1, 10], [1, 0.5, 10]]


def level(k, dem, **kw):
    """The trace of the horizontal plane z = 10 on `dem` (identity geotransform)."""
    return k.intersect_plane_grid(np.asarray(dem, dtype=float), IDENTITY, (0, 0, 10), 0, 0, **kw)


# --- the DEM contiguity check ----------------------------------------------------------------

def grid_3x4():
    return np.arange(12, dtype=float).reshape(3, 4)


@pytest.mark.parametrize("view", [
    lambda d: d.T, lambda d: d[:, ::2], lambda d: d[::-1], lambda d: d[:, ::-1],
    lambda d: d[:, 1:2],  # a single column: row stride 4 elements for a width of 1
    lambda d: np.broadcast_to(d[0], (3, 4)),  # a zero row stride
    lambda d: np.asfortranarray(d),
])
def test_dem_views_that_are_not_c_contiguous_are_refused(k, view):
    dem = view(grid_3x4())
    for call in (lambda: k.intersect_plane_grid(dem, IDENTITY, (0, 0, 0), 0, 0),
                 lambda: k.intersect_mesh_grid(dem, IDENTITY, np.zeros((0, 2)),
                                               np.zeros((0, 5), np.int64))):
        with raises_exactly(ValueError, CONTIGUITY):
            call()


def test_byte_strides_are_compared_not_rounded(k):
    # A column stride of 12 bytes would round to one element; it is refused all the same.
    values = np.arange(40, dtype=float)
    for shape, strides in [((2, 3), (36, 12)), ((2, 3), (25, 8)), ((3, 1), (12, 8))]:
        dem = np.lib.stride_tricks.as_strided(values, shape, strides)
        with pytest.raises(ValueError, match="^DEM must be C-contiguous"):
            k.intersect_plane_grid(dem, IDENTITY, (0, 0, 0), 0, 0)


def test_dem_views_that_pass_the_contiguity_check(k):
    dem = grid_3x4()
    for view in (dem[1:2], dem[1:2, ::-1][:, :1], np.zeros((0, 0)), np.zeros((0, 5)),
                 np.zeros((5, 0)), dem[:, ::2][:0]):
        points, segments = k.intersect_plane_grid(view, IDENTITY, (0, 0, 0), 0, 0)
        assert points.shape == (0, 3) and segments.shape == (0, 2)
    # A single row with any stride along its one row, and an unaligned buffer.
    dem = unaligned(np.array([[11.0, 9], [9, 9]]))
    np.testing.assert_array_equal(k.intersect_plane_grid(dem, IDENTITY, (0, 0, 10), 0, 0)[0],
                                  [[0.5, 1.0, 10], [1.0, 0.5, 10]])


# --- intersect_plane_grid --------------------------------------------------------------------

def test_plane_grid_small_and_one_sided_dems(k):
    for dem in (np.zeros((1, 5)), np.zeros((0, 0)), np.full((3, 3), 11.0), np.full((3, 3), 10.0)):
        points, segments = level(k, dem)
        assert points.shape == (0, 3) and points.dtype == np.float64
        assert segments.shape == (0, 2) and segments.dtype == np.int64


@pytest.mark.parametrize("dem, points, segments", [
    ([[11, 9], [9, 9]], [[0.5, 1.0, 10], [1.0, 0.5, 10]], [[0, 1]]),
    ([[11, 9, 11], [11, 9, 11]],
     [[1.0, 0.5, 10], [1.0, 1.5, 10], [2.0, 0.5, 10], [2.0, 1.5, 10]], [[0, 1], [2, 3]]),
    ([[11, 11, 11], [9, 9, 9]], [[0.5, 1.0, 10], [1.5, 1.0, 10], [2.5, 1.0, 10]],
     [[0, 1], [1, 2]]),
    ([[10, 9], [9, 9]], [[0.5, 0.5, 10], [0.5, 0.5, 10]], [[0, 1]]),  # on the plane: above
    # Saddles: the mean of the four corners decides; 0 counts as negative.
    ([[11, 9], [9, 11]], [[0.5, 1, 10], [1, 0.5, 10], [1.5, 1, 10], [1, 1.5, 10]],
     [[0, 1], [2, 3]]),
    ([[12, 9], [9, 12]], [[0.5, 7 / 6, 10], [5 / 6, 1.5, 10], [7 / 6, 0.5, 10], [1.5, 5 / 6, 10]],
     [[0, 1], [2, 3]]),
    ([[9, 11], [11, 9]], [[0.5, 1, 10], [1, 1.5, 10], [1, 0.5, 10], [1.5, 1, 10]],
     [[0, 1], [2, 3]]),
    ([[9, 12], [12, 9]], [[0.5, 5 / 6, 10], [5 / 6, 0.5, 10], [1.5, 7 / 6, 10], [7 / 6, 1.5, 10]],
     [[0, 1], [2, 3]]),
])
def test_plane_grid_cases(k, dem, points, segments):
    got_points, got_segments = level(k, dem)
    np.testing.assert_allclose(got_points, points, rtol=0, atol=1e-15)
    np.testing.assert_array_equal(got_segments, segments)


def test_plane_grid_nodata(k):
    dem = np.array([[11, 11, 11, 9], [11, -9999, 11, 9], [11, 11, 11, 9]], float)
    assert level(k, dem)[1].shape == (6, 2)
    assert level(k, dem, nodata=None)[1].shape == (6, 2)
    points, segments = level(k, dem, nodata=-9999)
    np.testing.assert_array_equal(points[:, 0], [3, 3, 3])
    np.testing.assert_array_equal(segments, [[0, 1], [1, 2]])
    dem[1, 1] = np.nan
    assert level(k, dem)[1].shape == (2, 2)
    assert level(k, dem, nodata=-9999)[1].shape == (2, 2)


def test_plane_grid_angles_are_used_unchanged(k):
    rng = np.random.default_rng(5)
    dem = rng.uniform(-3, 3, (30, 30))
    p90, s90 = k.intersect_plane_grid(dem, IDENTITY, (15, 15, 0), 90, 30)
    p450, s450 = k.intersect_plane_grid(dem, IDENTITY, (15, 15, 0), 450, 30)
    np.testing.assert_array_equal(s90, s450)
    np.testing.assert_allclose(p90, p450, rtol=0, atol=1e-9)
    # Every vertex lies on the plane; NaN angles remove every cell.
    normal = np.array(k.plane_normal(90, 30))
    np.testing.assert_allclose((p90 - [15, 15, 0]) @ normal, 0, atol=1e-12)
    assert k.intersect_plane_grid(dem, IDENTITY, (15, 15, 0), math.nan, 30)[0].shape == (0, 3)


def test_plane_grid_results_are_owned_writeable_arrays(k):
    dem = np.array([[11.0, 9], [9, 9]])
    points, segments = level(k, dem)
    assert points.flags.c_contiguous and points.flags.writeable and points.flags.owndata is False
    points[0, 0] = -1
    segments[0, 0] = 7
    assert not np.shares_memory(points, dem)
    np.testing.assert_array_equal(level(k, dem)[0][0], [0.5, 1.0, 10])


def test_plane_grid_from_threads(k):
    dem = np.random.default_rng(1).uniform(-5, 5, (200, 200))
    expected = k.intersect_plane_grid(dem, IDENTITY, (100, 100, 0), 30, 40)
    results = run_in_threads(lambda i: k.intersect_plane_grid(dem, IDENTITY, (100, 100, 0), 30, 40),
                             4)
    for points, segments in results:
        np.testing.assert_array_equal(points, expected[0])
        np.testing.assert_array_equal(segments, expected[1])


@needs_address_space_limit
def test_exhausted_memory_while_the_result_grows_is_a_memory_error():
    # A checkerboard crosses the plane in every cell, twice: the result outgrows the limit.
    out = run_python("""
import numpy as np
import _vorel
from helpers import limit_address_space
dem = np.indices((1500, 1500)).sum(axis=0) % 2 * 2.0 - 1.0
limit_address_space(150 * 2 ** 20)
try:
    _vorel.kernels.intersect_plane_grid(dem, [0, 1, 0, 0, 0, 1], (0, 0, 0), 0, 0)
    print('no error')
except MemoryError:
    print('MemoryError')
""", helpers=True)
    assert out.strip() == "MemoryError"


# --- intersect_mesh_grid ---------------------------------------------------------------------

def mesh(k, dem, vertices, faces=ONE_FACE, gt=NORTH_UP_2, **kw):
    return k.intersect_mesh_grid(np.asarray(dem, float), gt, np.asarray(vertices, float),
                                 np.asarray(faces, dtype=np.int64), **kw)


def stats_values(stats):
    return [stats[key] for key in ("mesh_triangles", "degenerate_mesh_triangles",
                                   "mesh_triangles_outside_grid", "dem_triangle_pairs",
                                   "coplanar_sides", "duplicate_crossings")]


def test_mesh_vertical_face(k):
    points, attitudes, triangles, stats = mesh(k, np.full((2, 2), 10.0), VERTICAL_FACE)
    np.testing.assert_array_equal(points, ACROSS_THE_CELL)
    np.testing.assert_array_equal(attitudes, [[90, 90]] * 3)
    np.testing.assert_array_equal(triangles, [0, 0, 0])
    assert triangles.dtype == np.int64 and attitudes.shape == (3, 2)
    assert list(stats) == ["mesh_triangles", "degenerate_mesh_triangles",
                           "mesh_triangles_outside_grid", "dem_triangle_pairs", "coplanar_sides",
                           "duplicate_crossings"]
    assert stats_values(stats) == [1, 0, 0, 2, 0, 1]


def test_mesh_45_degree_face_either_winding(k):
    for face in ([[0, -10, 11], [0, 10, 11], [2, 0, 9]], [[0, -10, 11], [2, 0, 9], [0, 10, 11]]):
        points, attitudes, _, _ = mesh(k, np.full((2, 2), 10.0), face)
        np.testing.assert_array_equal(points, ACROSS_THE_CELL)
        np.testing.assert_allclose(attitudes, [[90, 45]] * 3, rtol=0, atol=1e-12)


def test_mesh_horizontal_face_winding(k):
    step = [[9, 11], [9, 11]]
    ccw = mesh(k, step, [[-10, -10, 10], [10, -10, 10], [0, 10, 10]])
    cw = mesh(k, step, [[-10, -10, 10], [0, 10, 10], [10, -10, 10]])
    for (points, attitudes, _, _), expected in ((ccw, [0, 0]), (cw, [180, 0])):
        np.testing.assert_array_equal(points, ACROSS_THE_CELL)
        np.testing.assert_array_equal(attitudes, [expected] * 3)


def test_mesh_counters(k):
    flat = np.full((2, 2), 10.0)
    cases = [
        ([[-10, -10, 10], [10, -10, 10], [0, 10, 10]], [1, 0, 0, 2, 6, 0]),  # coplanar
        ([[1, -10, -100], [1, 10, -100], [1, 0, 10]], [1, 0, 0, 2, 0, 1]),  # touches the range
        ([[1, -10, 10.5], [1, 10, 10.5], [1, 0, 100]], [1, 0, 1, 0, 0, 0]),  # above it
        ([[1.6, -10, 0], [1.6, 10, 0], [3, 0, 20]], [1, 0, 1, 0, 0, 0]),  # east of the grid
        ([[1, 1, 0], [1, 1, 0], [0, 0, 20]], [1, 1, 0, 0, 0, 0]),  # two equal vertices
        ([[0, 0, 0], [1, 1, 10], [2, 2, 20]], [1, 1, 0, 0, 0, 0]),  # on a line
        # A NaN or infinite vertex coordinate: outside, visiting no cell (its NaN distances
        # would otherwise pass for crossings of every side, counted again as duplicates).
        ([[1, -10, -100], [1, 10, -100], [np.nan, 0, 100]], [1, 0, 1, 0, 0, 0]),
        ([[1, -10, -100], [1, 10, np.nan], [1, 0, 100]], [1, 0, 1, 0, 0, 0]),
        ([[1, -10, -100], [1, 10, -100], [1, 0, np.inf]], [1, 0, 1, 0, 0, 0]),
    ]
    for face, expected in cases:
        points, _, _, stats = mesh(k, flat, face)
        assert stats_values(stats) == expected, face
        assert len(points) == 0


def test_mesh_zero_determinant_visits_every_cell(k):
    dem = np.array([[9, 11, 9]] * 3, float)
    _, _, _, stats = mesh(k, dem, [[0.9, -10, -100], [0.9, 10, -100], [0.9, 0, 100]],
                          gt=[0, 1, 0, 0, 0, 0])
    assert stats["dem_triangle_pairs"] == 8 and stats["mesh_triangles_outside_grid"] == 0


def test_mesh_nothing_to_intersect(k):
    for dem, nodata in ((np.full((2, 2), -9999.0), -9999), (np.full((2, 2), np.nan), None),
                        (np.full((1, 5), 10.0), None)):
        points, attitudes, triangles, stats = mesh(k, dem, VERTICAL_FACE, nodata=nodata)
        assert points.shape == (0, 3) and attitudes.shape == (0, 2) and triangles.shape == (0,)
        assert stats_values(stats) == [0] * 6
    points, _, _, stats = mesh(k, np.full((2, 2), 10.0), np.zeros((0, 3)), np.zeros((0, 3)))
    assert points.shape == (0, 3) and stats_values(stats) == [0] * 6


def test_mesh_inputs_of_any_strides(k):
    vertices = np.asfortranarray(np.vstack([VERTICAL_FACE[::-1], [[5, 5, 5]]]))
    faces = np.array([[9, 9, 2, 9, 1, 9, 0]])[:, ::2][:, 1:]
    assert faces.shape == (1, 3) and not faces.flags.c_contiguous
    points, _, triangles, _ = mesh(k, np.full((2, 2), 10.0), vertices, faces)
    np.testing.assert_array_equal(points, ACROSS_THE_CELL)
    np.testing.assert_array_equal(triangles, [0, 0, 0])


@pytest.mark.parametrize("dem, vertices, faces, message", [
    (np.zeros((3, 4)).T, np.zeros((4, 2)), np.zeros((1, 2)), CONTIGUITY),
    (np.zeros((2, 2)), np.zeros((4, 2)), np.zeros((1, 2)), "vertices must be an (N, 3) array"),
    (np.zeros((2, 2)), np.zeros((3, 3)), np.array([[0, -2, 5]]), "face index -2 is negative"),
    (np.zeros((2, 2)), np.zeros((3, 3)), np.zeros((1, 4)), "faces must be an (N, 3) array"),
    (np.zeros((2, 2)), np.zeros((3, 3)), np.array([[0, 1, 3]]),
     "vertex index 3 is out of range for a mesh of 3 vertices"),
    # Every face is checked for negative entries before any range check.
    (np.zeros((2, 2)), np.zeros((3, 3)), np.array([[0, 1, 7], [0, 0, -1]]),
     "face index -1 is negative"),
    (np.zeros((2, 2)), np.zeros((0, 3)), np.array([[0, 0, 0]]),
     "vertex index 0 is out of range for a mesh of 0 vertices"),
])
def test_mesh_refusals_in_order(k, dem, vertices, faces, message):
    with raises_exactly(ValueError, message):
        k.intersect_mesh_grid(dem, NORTH_UP_2, vertices, faces.astype(np.int64))


# --- best_fit_planes -------------------------------------------------------------------------

FIELD_KEYS = ["cell_centres", "attitudes", "centroids", "singular_values", "cells",
              "point_counts", "collinearity", "rms_distance"]
STATS_KEYS = ["input_points", "distinct_points", "non_empty_cells", "cells_fitted",
              "cells_too_few_points", "cells_collinear", "grid_rows", "grid_columns",
              "grid_x_min", "grid_y_max", "cell_size"]
THIRTY = [[0, 0, 0], [1, 0, -math.tan(math.radians(30))], [0, 1, 0]]


def fit(k, points, *args, **kw):
    return k.best_fit_planes(np.asarray(points, float).reshape(-1, 3), *args, **kw)


def test_best_fit_nothing_to_fit(k):
    assert k.best_fit_planes(np.zeros((0, 3)), 1.0) is None
    with raises_exactly(ValueError, PARAMETERS):
        k.best_fit_planes(np.zeros((0, 3)), 0.0)


@pytest.mark.parametrize("shape", [(5, 2), (5, 4), (0, 2)])
def test_best_fit_shape_is_refused_before_the_parameters(k, shape):
    with raises_exactly(ValueError, "points must be an (N, 3) array"):
        k.best_fit_planes(np.zeros(shape), -1.0)


@pytest.mark.parametrize("bad", [0.0, -0.0, -1.0, math.nan, math.inf, -math.inf])
def test_best_fit_parameter_refusals(k, bad):
    for kw in ({"cell_size": bad}, {"cell_size": 1.0, "coincidence_distance": bad}):
        with raises_exactly(ValueError, PARAMETERS):
            k.best_fit_planes(np.zeros((1, 3)), **kw)


def test_best_fit_least_subnormal_is_accepted(k):
    field, stats = fit(k, [1, 2, 3], 5e-324, coincidence_distance=5e-324)
    assert (stats["grid_rows"], stats["grid_columns"]) == (1, 1)
    assert stats["cells_too_few_points"] == 1
    assert field["attitudes"].shape == (0, 2) and field["centroids"].shape == (0, 3)
    assert field["point_counts"].shape == (0,) and field["point_counts"].dtype == np.int64


@pytest.mark.parametrize("points, distinct", [
    ([[0, 0, 0], [0.05, 0, 0]], 1),
    ([[0, 0, 0], [0.1, 0, 0]], 2),
    ([[0, 0, 0], [0.08, 0, 0], [0.16, 0, 0]], 2),
    ([[np.nan, 0, 0], [np.nan, 0, 0], [0, 0, 0]], 1),  # non-finite points are dropped
])
def test_best_fit_coincidence_merge(k, points, distinct):
    _, stats = fit(k, points, 1.0)
    assert stats["input_points"] == len(points)
    assert stats["distinct_points"] == distinct


def test_best_fit_thirty_degree_plane(k):
    field, stats = fit(k, THIRTY, 5.0)
    assert list(field) == FIELD_KEYS
    assert list(stats) == STATS_KEYS
    np.testing.assert_allclose(field["attitudes"], [[90, 30]], rtol=0, atol=1e-12)
    np.testing.assert_array_equal(field["point_counts"], [3])
    np.testing.assert_array_equal(field["cells"], [[0, 0]])
    s = field["singular_values"][0]
    assert 0 <= s[2] < 1e-7
    assert field["rms_distance"][0] == s[2] / math.sqrt(3)
    assert field["collinearity"][0] == -math.log10(s[1] / s[0])
    assert stats["grid_x_min"] == 0.0 and stats["grid_y_max"] == 1.0 and stats["cell_size"] == 5.0
    np.testing.assert_allclose(field["centroids"][0], np.mean(THIRTY, axis=0), rtol=0, atol=1e-15)
    np.testing.assert_array_equal(field["cell_centres"], [[2.5, 1 - 2.5]])


def test_best_fit_square_and_lines(k):
    field, _ = fit(k, [[1, 0, 0], [-1, 0, 0], [0, 1, 0], [0, -1, 0]], 5.0)
    np.testing.assert_array_equal(field["singular_values"], [[math.sqrt(2), math.sqrt(2), 0]])
    assert field["collinearity"][0] == 0 and math.copysign(1, field["collinearity"][0]) == -1
    assert field["attitudes"][0, 1] == 0
    field, stats = fit(k, [[0, 0, 0], [1, 0, 0], [2, 0, 0]], 5.0, max_collinearity=1e300)
    assert stats["cells_collinear"] == 1 and len(field["cells"]) == 0
    assert fit(k, [[0, 0, 0], [1, 0, 0], [2, 0, 0]], 5.0, max_collinearity=math.inf)[1][
        "cells_fitted"] == 1
    assert fit(k, [[0, 0, 0], [1, 1, 0]], 5.0)[1]["cells_too_few_points"] == 1
    _, stats = fit(k, THIRTY, 5.0, max_collinearity=math.nan)
    assert stats["cells_fitted"] == 0 and stats["cells_collinear"] == 1


def test_best_fit_grid_boundaries(k):
    points = [[0, 0, 0], [10, 5, 0], [2, 3, 0],
              [10, 0, 0], [11, 0, 0.5], [10, 0.5, 1],  # cell (2, 5)
              [0, 5, 0], [1, 5, 0], [0.5, 4, 1]]  # cell (0, 0), centre (1, 4)
    field, stats = fit(k, points, 2.0)
    assert (stats["grid_rows"], stats["grid_columns"]) == (3, 6)
    np.testing.assert_array_equal(field["cells"], [[0, 0], [2, 5]])
    np.testing.assert_array_equal(field["cell_centres"], [[1, 4], [11, 0]])
    assert stats["non_empty_cells"] == 5
    assert stats["non_empty_cells"] == (stats["cells_fitted"] + stats["cells_too_few_points"]
                                        + stats["cells_collinear"])


def test_best_fit_rows_come_in_cell_order_and_strides_do_not_matter(k):
    rng = np.random.default_rng(2)
    points = rng.uniform(0, 100, (3000, 3))
    field, stats = k.best_fit_planes(points, 10.0)
    keys = [tuple(c) for c in field["cells"]]
    assert keys == sorted(keys) and len(keys) == stats["cells_fitted"]
    fortran, _ = k.best_fit_planes(np.asfortranarray(points), 10.0)
    for key in FIELD_KEYS:
        np.testing.assert_array_equal(field[key], fortran[key])
    doubled = np.repeat(points, 2, axis=0)[::2]  # a strided view of the same rows
    assert not doubled.flags.c_contiguous
    np.testing.assert_array_equal(k.best_fit_planes(doubled, 10.0)[0]["attitudes"],
                                  field["attitudes"])


NON_FINITE = [[0.5, 0.5, np.nan], [np.nan, 0.5, -0.5], [0.5, np.nan, -0.5], [np.inf, 0.5, -0.5],
              [0.5, -np.inf, -0.5], [0.5, 0.5, -np.inf]]


@pytest.mark.parametrize("bad", NON_FINITE)
@pytest.mark.parametrize("at", [0, 2, 7])
def test_best_fit_non_finite_points_enter_no_fit(k, bad, at):
    # Planes dipping 45 degrees toward East in two cells. A point with a NaN or infinite
    # coordinate changes nothing but input_points: it joins no fit (it would have made a
    # confident wrong plane of its cell) and an infinite x or y does not stretch the grid.
    clean = np.array([[0, 0, 0], [1, 0, -1], [0, 1, 0], [1, 1, -1],
                      [3, 3, -3], [3.5, 3, -3.5], [3, 3.5, -3]], float)
    expected_field, expected_stats = k.best_fit_planes(clean, 2.0)
    np.testing.assert_allclose(expected_field["attitudes"], [[90, 45]] * 2, rtol=0, atol=1e-12)
    field, stats = k.best_fit_planes(np.insert(clean, at, bad, axis=0), 2.0)
    for key in FIELD_KEYS:
        np.testing.assert_array_equal(field[key], expected_field[key])
    assert stats == dict(expected_stats, input_points=8)
    assert stats["input_points"] - stats["distinct_points"] == 1


def test_best_fit_nothing_finite_is_nothing_to_fit(k):
    assert fit(k, [[math.inf, 0, 0], [math.inf, 3, 0]], 1.0) is None
    assert fit(k, NON_FINITE, 1.0) is None
    with raises_exactly(ValueError, PARAMETERS):
        fit(k, NON_FINITE, 0.0)


@pytest.mark.parametrize("points, cell_size, message", [
    ([[0, 0, 0], [1, 1, 0]], 1e-300, "cell_size is too small for the extent of the points: the "
                                     "grid would have more than 9223372036854775808 rows or "
                                     "columns"),
    ([[0, 0, 0], [2.0 ** 63, 0, 0]], 1.0, "cell_size is too small"),  # a column index of 2**63
    ([[0, -2.0 ** 63, 0], [0, 0, 0]], 1.0, "cell_size is too small"),
    ([[-1e308, 0, 0], [1e308, 0, 0]], 1.0, "the points span an infinite extent in x or y"),
    ([[0, -1e308, 0], [0, 1e308, 0]], 1e6, "the points span an infinite extent in x or y"),
])
def test_best_fit_grids_that_cannot_be_laid_are_refused(k, points, cell_size, message):
    with pytest.raises(ValueError) as error:
        fit(k, points, cell_size)
    assert str(error.value).startswith(message)


@pytest.mark.parametrize("points, cell_size, rows, columns", [
    ([[0, 0, 0], [19999, 19999, 0]], 1.0, 20000, 20000),
    ([[0, 0, 0], [2.0 ** 63 - 1024, 2.0 ** 63 - 1024, 0]], 1.0, 2 ** 63 - 1023, 2 ** 63 - 1023),
])
def test_best_fit_grids_of_any_size_cost_only_their_points(k, points, cell_size, rows, columns):
    field, stats = fit(k, points, cell_size)
    assert (stats["grid_rows"], stats["grid_columns"]) == (rows, columns)
    assert stats["non_empty_cells"] == stats["cells_too_few_points"] == 2
    assert field["cells"].shape == (0, 2)


def test_best_fit_fits_in_the_far_corners_of_a_huge_grid(k):
    # 2**22 + 1 rows and columns (2**44 cells), two of them occupied by a plane each: the last
    # indices come back exactly, northernmost row first.
    h, x = 2.0 ** 39, 2.0 ** 62
    corner = np.array([[0, 0, 0], [h, 0, h], [0, h, 0]])
    points = np.vstack([corner, corner + [x, x, 0]])
    field, stats = k.best_fit_planes(points, 2.0 ** 40)
    assert (stats["grid_rows"], stats["grid_columns"]) == (2 ** 22 + 1, 2 ** 22 + 1)
    np.testing.assert_array_equal(field["cells"], [[0, 2 ** 22], [2 ** 22, 0]])
    np.testing.assert_allclose(field["attitudes"], [[270, 45]] * 2, rtol=0, atol=1e-9)
