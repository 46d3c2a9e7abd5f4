"""Focal mechanisms: P, T and B axes, rotations between double couples and Kagan angles."""

import math

import numpy as np
import pytest

from helpers import (FAULTS_SHAPE, conversion_notes, needs_throwing_new, notes,
                     raises_exactly, random_mechanisms, run_in_threads, run_parallel_python,
                     trend_plunge, versor, versors)

SKEW = "P and T axes depart from orthogonality by 5.000 degrees, more than the 1.000 allowed"
SHAPE = "mechanisms must be an (N, 4) array of P trend, P plunge, T trend, T plunge"
UNDETERMINED = ("the slickenline has no determined sense of movement, so P and T cannot be told "
                "apart")


def farthest_from(rows):
    """For each row, the mechanism 120 degrees away, the largest Kagan angle there is: the row's
    mechanism turned about T + P + B, which carries T to P and P to B."""
    p, t = versors(rows[:, 0], rows[:, 1]), versors(rows[:, 2], rows[:, 3])
    return np.stack([*trend_plunge(np.cross(t, p)), *trend_plunge(p)], axis=1)


def same_line(a, b):
    return abs(float(np.dot(versor(*a), versor(*b)))) == pytest.approx(1.0, abs=1e-12)


@pytest.mark.parametrize("name, signature", [
    ("ptb_axes", "(faults, senses=None)"),
    ("kagan_angles", "(first, second)"),
    ("kagan_angle_matrix", "(mechanisms)"),
    ("focal_mechanism_rotations",
     "(first_p_trend, first_p_plunge, first_t_trend, first_t_plunge, second_p_trend, "
     "second_p_plunge, second_t_trend, second_t_plunge)"),
    ("rotate_focal_mechanism",
     "(p_trend, p_plunge, t_trend, t_plunge, axis_trend, axis_plunge, angle_degrees)"),
])
def test_text_signatures(k, name, signature):
    assert getattr(k, name).__text_signature__ == signature


# ptb_axes

def test_ptb_axes_of_a_normal_fault(k):
    faults = np.array([[0.0, 45.0, 90.0, 45.0], [0.0, 90.0, 0.0, 10.0]])
    axes = k.ptb_axes(faults)
    assert list(axes) == ["p", "t", "b"]
    for a in axes.values():
        assert a.shape == (2, 2) and a.dtype == np.float64
    assert axes["t"][0] == pytest.approx([90.0, 0.0], abs=1e-12)
    assert axes["p"][0][1] == pytest.approx(90.0)
    # B is the third axis of the right-handed (T, P, B) frame.
    for i in range(2):
        b = np.cross(versor(*axes["t"][i]), versor(*axes["p"][i]))
        assert same_line(axes["b"][i], (math.degrees(math.atan2(b[0], b[1])),
                                        math.degrees(math.asin(-b[2]))))
    # Senses that are all known change nothing; any strides read the same rows.
    np.testing.assert_array_equal(k.ptb_axes(faults, np.array([True, True]))["p"], axes["p"])
    reversed_axes = k.ptb_axes(np.asfortranarray(faults[::-1]))
    np.testing.assert_array_equal(reversed_axes["t"][::-1], axes["t"])


def test_ptb_axes_refusals(k):
    faults = np.array([[0.0, 45.0, 90.0, 45.0]] * 3)
    with raises_exactly(ValueError, "fault 1: " + UNDETERMINED):
        k.ptb_axes(faults, senses=np.array([True, False, True]))
    # The fault-row checks come first and pass through unchanged.
    with raises_exactly(ValueError, FAULTS_SHAPE):
        k.ptb_axes(np.zeros((3, 5)), np.array([False]))
    with raises_exactly(ValueError, "senses has 1 entries for 3 faults"):
        k.ptb_axes(faults, np.array([False]))
    off_plane = np.array([[0.0, 45.0, 90.0, 45.0], [0.0, 90.0, 90.0, 0.0]])
    with raises_exactly(ValueError, "fault 1: slickenline 0 lies 90.000 degrees off the fault "
                                    "plane, more than the 1.000 allowed"):
        k.ptb_axes(off_plane, np.array([False, False]))
    with pytest.raises(TypeError) as info:
        k.ptb_axes(faults, senses=np.array([1, 0, 1]))
    assert notes(info) == conversion_notes("senses")


def test_ptb_axes_empty_and_nan(k):
    empty = k.ptb_axes(np.zeros((0, 4)), senses=np.zeros(0, dtype=bool))
    assert [a.shape for a in empty.values()] == [(0, 2)] * 3
    nan = k.ptb_axes(np.full((1, 4), np.nan))
    assert all(np.isnan(a).all() for a in nan.values())


# focal_mechanism_rotations and rotate_focal_mechanism

def test_rotations_between_identical_mechanisms(k):
    r = k.focal_mechanism_rotations(0, 0, 90, 0, 0, 0, 90, 0)
    assert list(r) == ["trend", "plunge", "angle_degrees"]
    assert all(a.shape == (4,) and a.dtype == np.float64 for a in r.values())
    assert r["angle_degrees"] == pytest.approx([0, 180, 180, 180], abs=1e-12)
    # No turn, then the half-turns about T (East), P (North) and B (up).
    assert r["trend"][:3] == pytest.approx([0, 90, 0], abs=1e-12)
    assert r["plunge"] == pytest.approx([0, 0, 0, -90], abs=1e-12)


def test_rotations_ten_degrees_apart(k):
    r = k.focal_mechanism_rotations(first_p_trend=0, first_p_plunge=0, first_t_trend=90,
                                    first_t_plunge=0, second_p_trend=10, second_p_plunge=0,
                                    second_t_trend=100, second_t_plunge=0)
    assert r["angle_degrees"] == pytest.approx([10, 170, 180, 180], abs=1e-12)
    assert r["plunge"] == pytest.approx([90, -90, 0, 0], abs=1e-9)
    # The two half-turns tie at 180: T's candidate (the axis trending 95) comes first.
    assert r["trend"][2:] % 180 == pytest.approx([95, 5], abs=1e-9)


def test_rotations_refusals_name_the_mechanism(k):
    good, skewed = (0, 0, 90, 0), (0, 0, 95, 0)
    with raises_exactly(ValueError, "first mechanism: " + SKEW):
        k.focal_mechanism_rotations(*skewed, *skewed)
    with raises_exactly(ValueError, "second mechanism: " + SKEW):
        k.focal_mechanism_rotations(*good, *skewed)
    with pytest.raises(TypeError) as info:
        k.focal_mechanism_rotations(*good, 0, 0, "90", 0)
    assert notes(info) == conversion_notes("second_t_trend")


def test_rotations_of_nan_are_nan(k):
    r = k.focal_mechanism_rotations(math.nan, 0, 90, 0, 0, 0, 90, 0)
    assert np.isnan(r["angle_degrees"]).all()


def test_rotate_about_the_vertical_both_ways(k):
    down = k.rotate_focal_mechanism(0, 0, 90, 0, 0, 90, 90)
    assert list(down) == ["p", "t", "b"]
    assert all(isinstance(v, tuple) and len(v) == 2 for v in down.values())
    assert down["p"][0] == pytest.approx(90, abs=1e-12)
    assert down["t"][0] == pytest.approx(180, abs=1e-12)
    up = k.rotate_focal_mechanism(0, 0, 90, 0, axis_trend=0, axis_plunge=-90, angle_degrees=90)
    assert up["p"][0] == pytest.approx(270, abs=1e-12)
    assert (up["t"][0] + 180) % 360 == pytest.approx(180, abs=1e-12)  # 0, or just below 360
    with raises_exactly(ValueError, SKEW):
        k.rotate_focal_mechanism(0, 0, 95, 0, 0, 90, 90)


def test_each_rotation_carries_the_first_mechanism_onto_the_second(k):
    rows = random_mechanisms(12, seed=1)
    for first, second in zip(rows[0::2], rows[1::2]):
        r = k.focal_mechanism_rotations(*first, *second)
        assert ((r["angle_degrees"] >= 0) & (r["angle_degrees"] <= 180)).all()
        assert (np.diff(r["angle_degrees"]) >= 0).all()
        for trend, plunge, angle in zip(r["trend"], r["plunge"], r["angle_degrees"]):
            turned = k.rotate_focal_mechanism(*first, trend, plunge, angle)
            assert same_line(turned["p"], second[:2])
            assert same_line(turned["t"], second[2:])


# kagan_angles and kagan_angle_matrix

def test_kagan_angles(k):
    first = np.array([[0.0, 0, 90, 0], [0, 0, 90, 0]])
    second = np.array([[10.0, 0, 100, 0], [0, 0, 90, 0]])
    angles = k.kagan_angles(first, second)
    assert angles.shape == (2,) and angles.dtype == np.float64
    assert angles == pytest.approx([10, 0], abs=1e-12)
    assert angles[1] == 0.0
    empty = k.kagan_angles(np.zeros((0, 4)), np.zeros((0, 4)))
    assert empty.shape == (0,) and empty.dtype == np.float64
    rows = random_mechanisms(200, seed=2)
    assert (k.kagan_angles(rows[:100], rows[100:]) <= 120).all()
    nan = k.kagan_angles(np.full((1, 4), np.nan), first[:1])
    assert np.isnan(nan).all()


def test_no_kagan_angle_exceeds_120_at_the_maximum(k):
    # Rounding put a few of these pairs a unit in the last place above 120.
    rows = random_mechanisms(2000, seed=11)
    far = farthest_from(rows)
    angles = k.kagan_angles(rows, far)
    assert angles.max() == 120.0 and angles.min() > 120 - 1e-9
    largest = np.flatnonzero(angles == 120.0)
    assert k.kagan_angle_matrix(np.concatenate([rows[largest], far[largest]])).max() == 120.0
    # The first of the four rotations is the Kagan angle, bit for bit.
    for i in largest:
        rotations = k.focal_mechanism_rotations(*rows[i], *far[i])
        assert rotations["angle_degrees"][0] == 120.0
        assert (np.diff(rotations["angle_degrees"]) >= 0).all()


def test_kagan_angles_are_the_first_of_the_four_rotations_bit_for_bit(k):
    # kagan_angles and the matrix set aside, before any arc cosine, the candidates that cannot
    # be the smallest turn; focal_mechanism_rotations takes all four through the whole chain.
    # Near-ties are where that could go wrong: a mechanism against itself turned about its own
    # T, P, B and T + P + B by 90, 120 and 180 degrees, a hair either way, and against itself.
    base = random_mechanisms(12, seed=21)
    first, second = [], []
    for row in base:
        b = k.rotate_focal_mechanism(*row, 0.0, 90.0, 0.0)["b"]
        t, p = versor(row[2], row[3]), versor(row[0], row[1])
        tpb = t + p + versor(*b)
        axes = [(row[2], row[3]), (row[0], row[1]), b,
                (math.degrees(math.atan2(tpb[0], tpb[1])) % 360.0,
                 math.degrees(math.asin(-tpb[2] / np.linalg.norm(tpb))))]
        for axis in axes:
            for angle in (0.0, 90.0, 120.0, 180.0):
                for off in (0.0, 1e-12, -1e-12, 1e-7, -1e-7, 1e-4):
                    turned = k.rotate_focal_mechanism(*row, *axis, angle + off)
                    first.append(row)
                    second.append([*turned["p"], *turned["t"]])
    first, second = np.array(first), np.array(second)
    full = [k.focal_mechanism_rotations(*a, *b)["angle_degrees"][0] for a, b in zip(first, second)]
    assert k.kagan_angles(first, second).tobytes() == np.array(full).tobytes()
    catalogue = np.concatenate([base, second[::7]])
    m = k.kagan_angle_matrix(catalogue)
    i, j = np.triu_indices(len(catalogue), 1)
    full = [k.focal_mechanism_rotations(*catalogue[a], *catalogue[b])["angle_degrees"][0]
            for a, b in zip(i, j)]
    assert m[i, j].tobytes() == np.array(full).tobytes()


def test_kagan_angles_refusals_in_order(k):
    good = np.array([[0.0, 0, 90, 0]] * 3)
    skewed = good.copy()
    skewed[2, 2] = 95.0
    with raises_exactly(ValueError,
                        "2 mechanisms against 3: the two arrays must be the same length"):
        k.kagan_angles(good[:2], good)
    with raises_exactly(ValueError, SHAPE):
        k.kagan_angles(good[:2], np.zeros((5, 3)))  # the shape before the lengths
    with raises_exactly(ValueError, "mechanism 2: " + SKEW):
        k.kagan_angles(skewed, good)
    second_skewed = good.copy()
    second_skewed[0, 2] = 95.0
    with pytest.raises(ValueError, match=r"^mechanism 2: "):  # first is converted first
        k.kagan_angles(skewed, second_skewed)
    with pytest.raises(ValueError, match=r"^mechanism 0: "):
        k.kagan_angles(good, second_skewed)
    with pytest.raises(TypeError) as info:
        k.kagan_angles(good, good.astype(np.float32))
    assert notes(info) == conversion_notes("second")


def test_kagan_matrix_is_exactly_symmetric_with_a_zero_diagonal(k):
    rows = random_mechanisms(3, seed=3)
    m = k.kagan_angle_matrix(rows)
    assert m.shape == (3, 3) and m.dtype == np.float64 and m.flags.writeable
    assert m.tobytes() == np.ascontiguousarray(m.T).tobytes()
    assert m.diagonal().tobytes() == np.zeros(3).tobytes()
    # Each upper element is the Kagan angle with the lower-indexed mechanism first.
    i, j = np.triu_indices(3, 1)
    assert m[i, j].tobytes() == k.kagan_angles(rows[i], rows[j]).tobytes()


def test_kagan_matrix_small_and_nan(k):
    assert k.kagan_angle_matrix(np.zeros((0, 4))).shape == (0, 0)
    one = k.kagan_angle_matrix(np.array([[0.0, 0, 90, 0]]))
    assert one.tolist() == [[0.0]]
    rows = random_mechanisms(4, seed=4)
    rows[1] = np.nan
    m = k.kagan_angle_matrix(rows)
    off = ~np.eye(4, dtype=bool)
    assert (np.isnan(m) == (off & ((np.arange(4) == 1)[:, None] | (np.arange(4) == 1)))).all()
    assert (m.diagonal() == 0).all()


def test_kagan_matrix_refusals(k):
    with raises_exactly(ValueError, SHAPE):
        k.kagan_angle_matrix(np.zeros((0, 3)))
    rows = np.array([[0.0, 0, 90, 0], [0, 0, 95, 0]])
    with raises_exactly(ValueError, "mechanism 1: " + SKEW):
        k.kagan_angle_matrix(rows)


@needs_throwing_new
@pytest.mark.parametrize("n, message", [
    # A broadcast view may claim more rows than memory could ever hold...
    (2**57, "not enough memory for 144115188075855872 mechanisms"),
    # ...or rows that fit, whose matrix (of 2**47 bytes here) does not.
    (2**22, "not enough memory for a Kagan angle matrix of 4194304 x 4194304 angles"),
])
def test_kagan_matrix_of_more_rows_than_memory_holds_is_a_memory_error(k, n, message):
    rows = np.array([[0.0, 0, 90, 0]])
    with raises_exactly(MemoryError, message):
        k.kagan_angle_matrix(np.broadcast_to(rows[0], (n, 4)))


def test_kagan_matrix_does_not_depend_on_the_thread_count():
    code = """
import hashlib, numpy as np, _vorel
from helpers import random_mechanisms
rows = random_mechanisms(300, seed=5)
m = _vorel.kernels.kagan_angle_matrix(rows)
i, j = np.triu_indices(300, 1)
assert m[i, j].tobytes() == _vorel.kernels.kagan_angles(rows[i], rows[j]).tobytes()
assert m.tobytes() == np.ascontiguousarray(m.T).tobytes()
print(hashlib.sha256(m.tobytes()).hexdigest())
"""
    assert run_parallel_python(code, threads=1) == run_parallel_python(code, threads=4)


def test_kagan_matrix_from_two_python_threads_at_once(k):
    catalogues = [random_mechanisms(120, seed=s) for s in (6, 7)]
    expected = [k.kagan_angle_matrix(c).tobytes() for c in catalogues]
    results = run_in_threads(lambda slot: k.kagan_angle_matrix(catalogues[slot]).tobytes(), 2,
                             repeat=5)
    assert results == expected
