"""Input arrays of any layout, and the arrays handed back."""
import numpy as np
import pytest

from test_mechanisms import random_mechanisms


class Tagged(np.ndarray):
    """A subclass of NumPy's array type, accepted like the array itself."""


def unaligned(a):
    """A copy of `a` whose data lie one byte off any 8-byte boundary."""
    raw = np.zeros(a.size * 8 + 1, np.uint8)
    view = np.frombuffer(raw.data, dtype=np.float64, count=a.size, offset=1).reshape(a.shape)
    view[...] = a
    assert not view.flags.aligned
    return view


ROWS = random_mechanisms(12, seed=3)
LAYOUTS = {
    "C-ordered": lambda a: np.ascontiguousarray(a),
    "Fortran-ordered": lambda a: np.asfortranarray(a),
    "reversed rows": lambda a: a[::-1].copy()[::-1],
    "reversed columns": lambda a: a[:, ::-1].copy()[:, ::-1],
    "strided slice": lambda a: np.repeat(a, 3, axis=0)[::3],
    "unaligned": unaligned,
    "subclass": lambda a: a.copy().view(Tagged),
    "non-native but equivalent byte order name": lambda a: a.astype("=f8"),
}


@pytest.mark.parametrize("layout", LAYOUTS)
def test_arrays_are_read_element_by_element_whatever_their_strides(k, layout):
    expected = k.kagan_angles(ROWS, ROWS[::-1].copy())
    first = LAYOUTS[layout](ROWS)
    np.testing.assert_array_equal(first, ROWS)
    np.testing.assert_array_equal(k.kagan_angles(first, ROWS[::-1].copy()), expected)


def test_a_zero_stride_reads_the_same_row_every_time(k):
    row = ROWS[0]
    broadcast = np.broadcast_to(row, (5, 4))
    assert broadcast.strides[0] == 0
    np.testing.assert_array_equal(k.kagan_angles(broadcast, ROWS[:5]),
                                  k.kagan_angles(np.tile(row, (5, 1)), ROWS[:5]))


def test_one_dimensional_arguments_of_any_stride(k):
    faults = np.array([[0.0, 45.0, 90.0, 45.0], [0.0, 90.0, 0.0, 10.0], [10, 45, 100, 45]])
    senses = np.array([True, False, True, True, True, False])[::2]  # (3,), stride 2
    weights = np.array([1.0, 0.0, 2.0, 0.0, 3.0])[::-2]  # (3,), reversed
    with pytest.raises(ValueError, match="^fault 1: "):
        k.ptb_axes(faults, senses=np.array([True, False, True]))
    assert list(k.ptb_axes(faults, senses)) == ["p", "t", "b"]
    assert k.invert_stress(faults, senses, weights, angle_step_degrees=45.0, phi_step=0.5) == \
        k.invert_stress(faults, senses.copy(), weights.copy(), angle_step_degrees=45.0, phi_step=0.5)


def test_result_arrays_are_fresh_writeable_and_outlive_the_call(k):
    first = ROWS.copy()
    angles = k.kagan_angles(first, first)
    matrix = k.kagan_angle_matrix(first)
    for result in (angles, matrix):
        assert result.flags.writeable and result.flags.c_contiguous
        assert not np.shares_memory(result, first)
        assert result.base is not None  # the buffer belongs to an owner NumPy keeps alive
    assert matrix.base.ndim == 1 and matrix.base.size == matrix.size  # a view, not a copy
    matrix[0, 1] = -1.0
    del first
    assert matrix[0, 1] == -1.0 and angles.shape == (12,)
