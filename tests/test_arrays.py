"""Input arrays of any layout, and the arrays handed back."""
import numpy as np
import pytest

from helpers import (conversion_notes, needs_throwing_new, notes, raises_exactly, random_mechanisms,
                     unaligned)


class Tagged(np.ndarray):
    """A subclass of NumPy's array type, accepted like the array itself."""


ROWS = random_mechanisms(12, seed=3)
LAYOUTS = {
    "C-ordered": lambda a: np.ascontiguousarray(a),
    "Fortran-ordered": lambda a: np.asfortranarray(a),
    "reversed rows": lambda a: a[::-1].copy()[::-1],
    "reversed columns": lambda a: a[:, ::-1].copy()[:, ::-1],
    "strided slice": lambda a: np.repeat(a, 3, axis=0)[::3],
    "unaligned": unaligned,
    "subclass": lambda a: a.copy().view(Tagged),
    # Dtypes equivalent to float64 (NumPy takes one for the other without any conversion):
    # the native byte order spelled "=", a descriptor object of its own, and metadata.
    "float64 spelled '=f8'": lambda a: a.astype("=f8"),
    "an equivalent descriptor of its own": lambda a: a.astype(np.dtype(">f8").newbyteorder()),
    "float64 with metadata": lambda a: a.astype(np.dtype(np.float64, metadata={"unit": "deg"})),
}


@pytest.mark.parametrize("layout", LAYOUTS)
def test_arrays_are_read_element_by_element_whatever_their_strides(k, layout):
    expected = k.kagan_angles(ROWS, ROWS[::-1].copy())
    first = LAYOUTS[layout](ROWS)
    assert np.can_cast(first.dtype, np.float64, casting="no")
    np.testing.assert_array_equal(first, ROWS)
    np.testing.assert_array_equal(k.kagan_angles(first, ROWS[::-1].copy()), expected)


def swapped(a):
    """`a` in the other byte order: the same values, which only a byte swap reads."""
    b = a.astype(a.dtype.newbyteorder())
    assert not b.dtype.isnative and not np.can_cast(b.dtype, a.dtype, casting="no")
    np.testing.assert_array_equal(b, a)
    return b


# A dtype of the other byte order (">f8" on this little-endian machine) is not equivalent to
# float64 or int64: NumPy cannot take one for the other without converting the values, so such
# arrays are refused like those of any other dtype.
@pytest.mark.parametrize("call, parameter, message", [
    (lambda k: k.kagan_angles(swapped(ROWS), ROWS), "first",
     "expected a float64 array of 2 dimensions, got a >f8 array of 2 dimensions"),
    (lambda k: k.invert_stress(np.zeros((12, 4)), weights=swapped(np.ones(12))), "weights",
     "expected a float64 array of 1 dimension, got a >f8 array of 1 dimension"),
    (lambda k: k.intersect_mesh_grid(np.zeros((2, 2)), [0.0] * 6, np.zeros((3, 3)),
                                     swapped(np.zeros((1, 3), np.int64))), "faces",
     "expected an int64 array of 2 dimensions, got a >i8 array of 2 dimensions"),
], ids=["float64 rows", "float64 weights", "int64 faces"])
def test_arrays_in_the_other_byte_order_are_refused(k, call, parameter, message):
    with pytest.raises(TypeError) as error:
        call(k)
    assert str(error.value) == message
    assert notes(error) == conversion_notes(parameter)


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


# Bytes that NumPy reads as True although they are not 1 (np.frombuffer(b"\xff", dtype=bool) is
# True), in a strided view: True, False, True.
ODD_TRUE = np.frombuffer(bytes([0xFF, 7, 0, 7, 0xFF, 7]), dtype=bool)[::2]
UP_DIP = np.array([[0, 45, 270, -45], [0, 45, 270, -45], [0, 60, 270, -60]], dtype=float)


@pytest.mark.parametrize("call", [
    lambda k, senses: k.score_stress(0, 90, 90, 0, 0.5, UP_DIP, senses),
    lambda k, senses: k.ptb_axes(UP_DIP[::2], senses[::2]),
    lambda k, senses: k.invert_stress(UP_DIP, senses, angle_step_degrees=45.0, phi_step=0.5),
    lambda k, senses: k.stress_field(np.zeros((3, 1)), UP_DIP, [0.0], [1.0], [2], [1.0], senses,
                                     min_support=0.0, angle_step_degrees=45.0, phi_step=0.5),
], ids=["score_stress", "ptb_axes", "invert_stress", "stress_field"])
def test_bool_arrays_read_every_non_zero_byte_as_true(k, call):
    assert ODD_TRUE.tolist() == [True, False, True]
    assert not ODD_TRUE.flags.c_contiguous
    same = np.array(ODD_TRUE.tolist())  # the same truth values in bytes of 0 and 1
    got, expected = call(k, ODD_TRUE), call(k, same)
    if isinstance(got, tuple):  # the arrays of a stress field
        assert [a.tobytes() for a in got[0].values()] == [a.tobytes() for a in expected[0].values()]
        got, expected = got[1], expected[1]
    elif "misfits" in got:  # up-dip slip with its sense known: opposite to the slip predicted
        assert got["misfits"].tolist() == expected["misfits"].tolist() == pytest.approx(
            [180, 0, 180])
        got, expected = got["mean_misfit_degrees"], expected["mean_misfit_degrees"]
    elif "p" in got:
        got, expected = [a.tobytes() for a in got.values()], [a.tobytes() for a in expected.values()]
    assert got == expected


# Broadcast views can claim more rows than memory could ever hold: the refusal names the rows.
HUGE = 2 ** 57


@needs_throwing_new
@pytest.mark.parametrize("call, what", [
    (lambda k: k.invert_stress(np.broadcast_to(np.array([0.0, 45, 90, 45]), (HUGE, 4))),
     f"{HUGE} faults"),
    (lambda k: k.ptb_axes(np.broadcast_to(np.array([0.0, 45, 90, 45]), (HUGE, 4))),
     f"{HUGE} faults"),
    (lambda k: k.kagan_angles(np.broadcast_to(np.array([0.0, 0, 90, 0]), (HUGE, 4)),
                              np.zeros((0, 4))), f"{HUGE} mechanisms"),
    (lambda k: k.kagan_angle_matrix(np.broadcast_to(np.array([0.0, 0, 90, 0]), (HUGE, 4))),
     f"{HUGE} mechanisms"),
    (lambda k: k.covering_grid(np.broadcast_to(np.zeros(2), (HUGE, 2)), [1.0, 1.0]),
     f"{HUGE} points"),
    (lambda k: k.density_field(np.broadcast_to(np.zeros(3), (HUGE, 3)), [0.0] * 3, [1.0] * 3,
                               [1] * 3, [1.0] * 3), f"{HUGE} points"),
    (lambda k: k.best_fit_planes(np.broadcast_to(np.zeros(3), (HUGE, 3)), 1.0),
     f"{HUGE} points"),
    (lambda k: k.intersect_mesh_grid(np.zeros((2, 2)), [0, 1, 0, 0, 0, -1],
                                     np.broadcast_to(np.zeros(3), (HUGE, 3)),
                                     np.zeros((0, 3), np.int64)), f"{HUGE} vertices"),
    (lambda k: k.intersect_mesh_grid(np.zeros((2, 2)), [0, 1, 0, 0, 0, -1], np.zeros((3, 3)),
                                     np.broadcast_to(np.zeros(3, np.int64), (HUGE, 3))),
     f"{HUGE} faces"),
])
def test_rows_that_memory_cannot_hold_are_a_memory_error_naming_them(k, call, what):
    with raises_exactly(MemoryError, f"not enough memory for {what}"):
        call(k)


# The caller's own code, which the conversion of a later argument runs, replaces the buffer of
# an array accepted before it and frees the memory the array was read through: the array is
# refused by name once every argument has been converted, and that memory is never read. The
# arrays are large enough to lie in a mapping of their own, so that a read would fault.
def replace_buffer(array, how):
    if how == "__setstate__":
        shape = (2,) * array.ndim
        array.__setstate__((1, shape, array.dtype, False, bytes(array.itemsize * 2 ** array.ndim)))
    elif how == "resize":
        array.resize((2,) * array.ndim, refcheck=False)
    else:  # the array is a view, and the array that owns its memory is resized
        array.base.resize((2,), refcheck=False)


class Replacing:
    """A number whose conversion first replaces the buffer of `array`."""

    def __init__(self, array, how, value):
        self.array, self.how, self.value = array, how, value

    def __float__(self):
        replace_buffer(self.array, self.how)
        return float(self.value)

    def __index__(self):
        replace_buffer(self.array, self.how)
        return int(self.value)


FAULT_ROWS, AT = np.zeros((3, 4)), np.zeros((3, 2))
GT = [0, 1, 0, 0, 0, 1]
# (function, parameter, the large array it is given, the call of that array x and a number e
# made from a value that replaces x's buffer when it is converted)
REPLACED = [
    ("density_field", "points", (20000, 2), float,
     lambda k, x, e: k.density_field(x, [0, 0], [1, 1], [e(10), 10], [2, 2])),
    ("covering_grid", "points", (20000, 2), float,
     lambda k, x, e: k.covering_grid(x, [1, 1], margin=e(0))),
    ("stress_field", "positions", (20000, 2), float,
     lambda k, x, e: k.stress_field(x, FAULT_ROWS, [0, 0], [1, 1], [3, 3], [2, 2],
                                    truncation=e(4))),
    ("stress_field", "faults", (20000, 4), float,
     lambda k, x, e: k.stress_field(AT, x, [0, 0], [1, 1], [3, 3], [2, 2], min_support=e(1))),
    ("field_cost", "senses", (200000,), bool,
     lambda k, x, e: k.field_cost(AT, FAULT_ROWS, [0, 0], [1, 1], [3, 3], [2, 2], senses=x,
                                  phi_step=e(0.5))),
    ("best_fit_planes", "points", (20000, 3), float,
     lambda k, x, e: k.best_fit_planes(x, e(1.0))),
    ("intersect_plane_grid", "dem", (400, 400), float,
     lambda k, x, e: k.intersect_plane_grid(x, GT, (0, 0, 0), e(0), 0)),
    ("intersect_mesh_grid", "dem", (400, 400), float,
     lambda k, x, e: k.intersect_mesh_grid(x, GT, np.zeros((3, 3)), np.zeros((1, 3), np.int64),
                                           nodata=e(-1))),
    ("intersect_mesh_grid", "vertices", (20000, 3), float,
     lambda k, x, e: k.intersect_mesh_grid(np.zeros((2, 2)), GT, x, np.zeros((1, 3), np.int64),
                                           nodata=e(-1))),
    ("intersect_mesh_grid", "faces", (20000, 3), np.int64,
     lambda k, x, e: k.intersect_mesh_grid(np.zeros((2, 2)), GT, np.zeros((3, 3)), x,
                                           nodata=e(-1))),
    ("invert_stress", "faults", (20000, 4), float,
     lambda k, x, e: k.invert_stress(x, angle_step_degrees=e(30))),
    ("invert_stress", "senses", (200000,), bool,
     lambda k, x, e: k.invert_stress(FAULT_ROWS, senses=x, phi_step=e(0.5))),
    ("invert_stress", "weights", (20000,), float,
     lambda k, x, e: k.invert_stress(FAULT_ROWS, weights=x, angle_step_degrees=e(30))),
]


@pytest.mark.parametrize("how", ["__setstate__", "resize"])
@pytest.mark.parametrize("function, parameter, shape, dtype, call", REPLACED,
                         ids=[f"{case[0]}-{case[1]}" for case in REPLACED])
def test_an_array_whose_buffer_a_later_argument_replaces_is_refused(k, function, parameter,
                                                                    shape, dtype, call, how):
    x = np.zeros(shape, dtype)
    with raises_exactly(ValueError, f"'{parameter}' was changed while the other arguments were "
                                    "read") as error:
        call(k, x, lambda value: Replacing(x, how, value))
    assert notes(error) == []  # a refusal of the module's own, not a conversion error
    assert x.shape == (2,) * len(shape)


def test_a_view_whose_owner_a_later_argument_resizes_is_refused(k):
    owner = np.zeros((20000, 3))
    points = owner[:, :2]
    with raises_exactly(ValueError, "'points' was changed while the other arguments were read"):
        k.density_field(points, [0, 0], [1, 1], [Replacing(points, "owner", 10), 10], [2, 2])


def test_arrays_left_as_they_were_accepted_are_read_whatever_later_arguments_do(k):
    # A later argument's Python code that only reads, or changes another object, changes nothing.
    points = np.random.default_rng(3).uniform(0, 10, (200, 2))
    other = np.zeros(20000)
    expected = k.density_field(points, [0, 0], [1, 1], [10, 10], [2, 2])
    got = k.density_field(points, [0, 0], [1, 1], [Replacing(other, "resize", 10), 10], [2, 2])
    assert got.tobytes() == expected.tobytes()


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
