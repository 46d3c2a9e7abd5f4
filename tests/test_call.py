"""The road of every call: argument matching, conversion, refusals and internal failures."""
import subprocess
import sys

import numpy as np
import pytest

from helpers import (NOTES, conversion_notes, needs_address_space_limit, notes, python_env,
                     raises_exactly, run_python)


class Items:
    """A sequence of `items` whose __len__ reports `length`, and which can lose its items as
    they are read (`shrink`: the length falls by one at every item read)."""

    def __init__(self, items, length=None, shrink=False):
        self.items, self.length, self.shrink = list(items), length, shrink

    def __len__(self):
        return len(self.items) if self.length is None else self.length

    def __getitem__(self, i):
        value = self.items[i]  # IndexError past the end, which also ends iteration
        if self.shrink:
            self.items.pop()
        return value


@pytest.mark.parametrize("call, message", [
    (lambda k: k.plane_normal(),
     "plane_normal() missing 2 required positional arguments: 'dip_dir_degr' and 'dip_angle_degr'"),
    (lambda k: k.plane_normal(1.0),
     "plane_normal() missing 1 required positional argument: 'dip_angle_degr'"),
    (lambda k: k.rake_to_slickenline(),
     "rake_to_slickenline() missing 3 required positional arguments: "
     "'strike_rhr_degr', 'dip_angle_degr', and 'rake_degr'"),
    (lambda k: k.rake_to_slickenline(1.0, rake_degr=2.0),
     "rake_to_slickenline() missing 1 required positional argument: 'dip_angle_degr'"),
    (lambda k: k.plane_normal(1, 2, 3),
     "plane_normal() takes 2 positional arguments but 3 were given"),
    (lambda k: k.kagan_angle_matrix(1, 2),
     "kagan_angle_matrix() takes 1 positional arguments but 2 were given"),
    (lambda k: k.invert_stress(1, 2, 3, 4, 5, 6),
     "invert_stress() takes from 1 to 5 positional arguments but 6 were given"),
    (lambda k: k.inversion_candidate_count(1, 2, 3),
     "inversion_candidate_count() takes from 0 to 2 positional arguments but 3 were given"),
    (lambda k: k.plane_normal(1, dip_dir_degr=1),
     "plane_normal() got multiple values for argument 'dip_dir_degr'"),
    (lambda k: k.plane_normal(1, 2, dip_angle_degr=2),
     "plane_normal() got multiple values for argument 'dip_angle_degr'"),
    (lambda k: k.plane_normal(1, dipangle=2),
     "plane_normal() got an unexpected keyword argument 'dipangle'"),
    (lambda k: k.plane_normal(dip_angle_degr=1, dip_angle=2, dip_dir_degr=3),
     "plane_normal() got an unexpected keyword argument 'dip_angle'"),
])
def test_argument_matching_messages(k, call, message):
    with pytest.raises(TypeError) as error:
        call(k)
    assert str(error.value) == message
    assert notes(error) == []


def test_keywords_in_any_order_and_defaults(k):
    assert k.plane_normal(dip_angle_degr=30.0, dip_dir_degr=90.0) == k.plane_normal(90.0, 30.0)
    assert k.rake_to_slickenline(rake_degr=-90, strike_rhr_degr=0, dip_angle_degr=45) == \
        k.rake_to_slickenline(0, 45, -90)


def test_float_arguments_accept_numbers_of_any_kind(k):
    # A bool is a number to the float conversion, as to float(): True is 1.0 and False 0.0.
    for value, same in [(90, 90.0), (np.float32(90), 90.0), (np.int64(90), 90.0),
                        (np.float64(90.0), 90.0), (True, 1.0), (False, 0.0),
                        (np.bool_(True), 1.0)]:
        assert k.plane_normal(value, 30) == k.plane_normal(same, 30.0), value
        assert k.plane_normal(30, dip_angle_degr=value) == k.plane_normal(30, same), value
    assert np.isnan(k.plane_normal(float("nan"), 30)[:2]).all()


@pytest.mark.parametrize("call, kind, message, parameter", [
    (lambda k: k.plane_normal("a", 2), TypeError, "must be real number, not str", "dip_dir_degr"),
    (lambda k: k.plane_normal(1, None), TypeError, "must be real number, not NoneType",
     "dip_angle_degr"),
    (lambda k: k.plane_normal(1, 10 ** 400), OverflowError, None, "dip_angle_degr"),
    (lambda k: k.kernel_profile([1.0], kernel=None), TypeError,
     "'None' is not an instance of 'str'", "kernel"),
    (lambda k: k.kernel_profile([1.0], kernel=b"quartic"), TypeError,
     "'bytes' object is not an instance of 'str'", "kernel"),
    (lambda k: k.kernel_profile("1.0"), TypeError, None, "bandwidth"),
    (lambda k: k.kernel_profile({1.0}), TypeError, "'set' object is not an instance of 'Sequence'",
     "bandwidth"),
    (lambda k: k.kernel_profile(x for x in [1.0]), TypeError,
     "'generator' object is not an instance of 'Sequence'", "bandwidth"),
    (lambda k: k.kernel_profile(None), TypeError, "'None' is not an instance of 'Sequence'",
     "bandwidth"),
    (lambda k: k.kernel_profile([1.0, "x"]), TypeError, "must be real number, not str",
     "bandwidth"),
    (lambda k: k.density_field(np.zeros((1, 1)), [0.0], [1.0], [1.5], [1.0]), TypeError,
     "'float' object cannot be interpreted as an integer", "counts"),
    (lambda k: k.density_field(np.zeros((1, 1)), [0.0], [1.0], [-1], [1.0]), OverflowError, None,
     "counts"),
    (lambda k: k.density_field(np.zeros((1, 1)), [0.0], [1.0], [2 ** 64], [1.0]), OverflowError,
     None, "counts"),
    (lambda k: k.intersect_plane_grid(np.zeros((2, 2)), [0.0] * 5, [0, 0, 0], 0, 0), ValueError,
     "expected a sequence of length 6 (got 5)", "geotransform"),
    (lambda k: k.intersect_plane_grid(np.zeros((2, 2)), {1, 2, 3, 4, 5, 6}, [0, 0, 0], 0, 0),
     TypeError, "'set' object is not an instance of 'Sequence'", "geotransform"),
    (lambda k: k.intersect_plane_grid(np.zeros((2, 2)), [0.0] * 6, [0, 0, "z"], 0, 0), TypeError,
     "must be real number, not str", "src_pt"),
    # A fixed-length sequence that shrinks while it is read, or whose __len__ says more than it
    # holds, has the wrong length.
    (lambda k: k.intersect_plane_grid(np.zeros((2, 2)), Items([0.0] * 6, shrink=True), [0, 0, 0],
                                      0, 0), ValueError, "expected a sequence of length 6 (got 3)",
     "geotransform"),
    (lambda k: k.intersect_plane_grid(np.zeros((2, 2)), [0.0] * 6, Items([0, 0], length=3), 0, 0),
     ValueError, "expected a sequence of length 3 (got 2)", "src_pt"),
    (lambda k: k.intersect_plane_grid(np.zeros((2, 2)), [0.0] * 6, [0, 0, 0], 0, 0, nodata="x"),
     TypeError, "must be real number, not str", "nodata"),
    (lambda k: k.invert_stress([[0.0, 0.0, 0.0, 0.0]]), TypeError,
     "'list' object is not an instance of 'ndarray'", "faults"),
    (lambda k: k.invert_stress(None), TypeError, "'None' is not an instance of 'ndarray'",
     "faults"),
    (lambda k: k.invert_stress(np.zeros((2, 4), np.float32)), TypeError,
     "expected a float64 array of 2 dimensions, got a float32 array of 2 dimensions", "faults"),
    (lambda k: k.invert_stress(np.zeros(4)), TypeError, None, "faults"),
    (lambda k: k.invert_stress(np.zeros((2, 4)).astype(">f8")), TypeError,
     "expected a float64 array of 2 dimensions, got a >f8 array of 2 dimensions", "faults"),
    (lambda k: k.invert_stress(np.zeros((2, 4)), senses=np.ones(2, np.int8)), TypeError,
     "expected a bool array of 1 dimension, got an int8 array of 1 dimension", "senses"),
    (lambda k: k.invert_stress(np.zeros((2, 4)), weights=np.ones((2, 1))), TypeError, None,
     "weights"),
    (lambda k: k.invert_stress(np.zeros((2, 4), object)), TypeError,
     "expected a float64 array of 2 dimensions, got an object array of 2 dimensions", "faults"),
    (lambda k: k.intersect_mesh_grid(np.zeros((2, 2)), [0.0] * 6, np.zeros((3, 3)),
                                     np.zeros((1, 3), np.int32)), TypeError,
     "expected an int64 array of 2 dimensions, got an int32 array of 2 dimensions", "faces"),
    (lambda k: k.intersect_mesh_grid(np.zeros((2, 2)), [0.0] * 6, np.zeros((3, 3)),
                                     np.zeros((1, 3), np.uint64)), TypeError,
     "expected an int64 array of 2 dimensions, got a uint64 array of 2 dimensions", "faces"),
])
def test_conversion_refusals_name_the_parameter(k, call, kind, message, parameter):
    with pytest.raises(kind) as error:
        call(k)
    if message is not None:
        assert str(error.value) == message
    assert notes(error) == conversion_notes(parameter)


def test_a_str_is_refused_as_a_sequence_with_one_fixed_text(k):
    texts = set()
    for call in (lambda: k.kernel_profile("ab"),
                 lambda: k.density_field(np.zeros((1, 1)), "0", [1.0], [1], [1.0]),
                 lambda: k.density_field(np.zeros((1, 1)), [0.0], [1.0], "1", [1.0])):
        with pytest.raises(TypeError) as error:
            call()
        texts.add(str(error.value))
    assert len(texts) == 1 and "str" in texts.pop()


def test_a_sequence_length_is_only_a_hint(k):
    expected = k.kernel_profile([2.0])
    # Whatever __len__ says (even more than memory holds, or more than a Py_ssize_t), the items
    # are those the iteration yields.
    for length in (10 ** 15, 10 ** 30, 0):
        assert k.kernel_profile(Items([2.0], length=length)) == expected
    assert k.density_field(np.zeros((1, 1)), Items([0.0], length=2 ** 62), [1.0],
                           Items([1], length=2 ** 62), [1.0]).tolist() == [0.9374999999999998]
    with raises_exactly(ValueError,
                        "a field must have 1, 2 or 3 coordinates per observation, not 4"):
        k.kernel_profile(Items([1.0] * 4, length=1))


def test_a_reraised_exception_instance_gets_each_note_once(k):
    stored = ValueError("a stored instance")

    class Raises:
        def __float__(self):
            raise stored

    for _ in range(3):
        with pytest.raises(ValueError) as error:
            k.plane_normal(Raises(), 1.0)
        assert error.value is stored
        assert notes(error) == conversion_notes("dip_dir_degr")
    # A note for another parameter, or one of the caller's own, is not one to skip.
    with pytest.raises(ValueError) as error:
        k.plane_normal(1.0, Raises())
    assert notes(error) == conversion_notes("dip_dir_degr") + conversion_notes("dip_angle_degr")
    if NOTES:
        stored.add_note("the caller's note")
        with pytest.raises(ValueError) as error:
            k.plane_normal(Raises(), 1.0)
        assert notes(error)[-2:] == ["the caller's note", "while processing 'dip_dir_degr'"]


def test_conversion_stops_at_the_first_failing_argument(k):
    with pytest.raises(TypeError) as error:
        k.rake_to_slickenline("a", None, "c")
    assert notes(error) == conversion_notes("strike_rhr_degr")


def test_internal_error_is_a_base_exception_raised_when_numpy_cannot_be_reached():
    out = run_python(
        "import sys\n"
        "saved = sys.modules.get('numpy')\n"
        "sys.modules['numpy'] = None\n"
        "import _vorel\n"
        "try:\n"
        "    _vorel.kernels.invert_stress(object())\n"
        "except Exception:\n"
        "    print('caught by except Exception')\n"
        "except BaseException as error:\n"
        "    print(type(error).__name__, type(error).__bases__[0].__name__)\n"
        "    print(error)\n"
        "del sys.modules['numpy']\n"
        "try:\n"
        "    _vorel.kernels.invert_stress(object())\n"
        "except TypeError as error:\n"
        "    print(error)\n"
    )
    lines = out.splitlines()
    assert lines[0] == "InternalError BaseException"
    assert lines[1].startswith("Failed to access NumPy array API capsule: ModuleNotFoundError: ")
    assert lines[2] == "'object' object is not an instance of 'ndarray'"  # the retry succeeds


def test_the_report_of_a_failure_met_in_the_binding_says_how_to_stop_there():
    # Such a failure throws nothing, so 'catch throw' in a debugger would never stop at it.
    code = ("import sys\n"
            "sys.modules['numpy'] = None\n"
            "import _vorel\n"
            "try:\n"
            "    _vorel.kernels.invert_stress(object())\n"
            "except BaseException as error:\n"
            "    print(type(error).__name__)\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=python_env(), timeout=120)
    assert done.returncode == 0 and done.stdout == "InternalError\n", done.stderr
    report = [line for line in done.stderr.splitlines() if line.startswith(("_vorel:", "note:"))]
    assert report[0].startswith("_vorel: internal failure on thread ")
    assert "Failed to access NumPy array API capsule: ModuleNotFoundError: " in report[0]
    assert report[1] == ("note: run the interpreter under gdb with "
                         "'break vorel::support::report_failure' to get a backtrace")


@needs_address_space_limit
def test_memory_that_no_refusal_names_still_says_what_ran_out():
    # The items of a long sequence outgrow the address-space limit while they are converted.
    out = run_python("""
import _vorel
from helpers import limit_address_space
limit_address_space(64 * 2 ** 20)
try:
    _vorel.kernels.kernel_profile(range(10 ** 9))
except MemoryError as error:
    print(error)
print(_vorel.kernels.kernel_profile([1.0])['peak'])
""", helpers=True)
    assert out.splitlines() == ["not enough memory for the results and working data of this call",
                                "0.9374999999999998"]


# Where a call's working memory or its result grows inside the computation, a MemoryError says
# what did not fit. Under a rising address-space limit, a call meets each of its shortages in
# turn: its input rows first, then the memory named here, then none.
GROWING = """
import resource
import numpy as np
import _vorel
from helpers import fault_rows, limit_address_space
k = _vorel.kernels
dem = np.indices((1000, 1000)).sum(axis=0) % 2 * 2.0 - 1.0  # crossed in every cell
cover = np.array([[-10, -10, 0], [2000, -10, 0], [-10, 2000, 0], [2000, 2000, 0.0]])
points = np.random.default_rng(0).uniform(0, 1000, (300000, 3))
faults = np.tile(fault_rows(k, 10), (100000, 1))
calls = {
    "plane": lambda: k.intersect_plane_grid(dem, [0, 1, 0, 0, 0, 1], (0, 0, 0), 0, 0),
    "mesh": lambda: k.intersect_mesh_grid(dem, [0, 1, 0, 0, 0, 1], cover,
                                          np.array([[0, 1, 2], [1, 3, 2]])),
    "cells": lambda: k.best_fit_planes(points, 1.0),
    "search": lambda: k.invert_stress(faults, angle_step_degrees=360.0, phi_step=2.0),
}
for name, call in calls.items():
    headroom, seen = 1 << 20, []
    while headroom < 1 << 34:
        limits = limit_address_space(headroom)
        try:
            call()
            break
        except MemoryError as error:
            seen.append(str(error))
        finally:
            resource.setrlimit(resource.RLIMIT_AS, limits)
        headroom = headroom * 5 // 4
    print(name, "|".join(dict.fromkeys(seen)))
"""


@needs_address_space_limit
def test_memory_a_computation_cannot_get_says_what_did_not_fit():
    seen = dict(line.split(" ", 1) for line in run_python(GROWING, helpers=True).splitlines())
    expected = {
        "plane": "the crossings of a plane with a DEM of 1000 x 1000 nodes",
        "mesh": "the crossings of a mesh of 2 faces with a DEM of 1000 x 1000 nodes",
        "cells": "the cells of the best-fit planes of 300000 points",
        "search": "a search over 1000000 faults",
    }
    for name, what in expected.items():
        assert "not enough memory for " + what in seen[name].split("|"), (name, seen[name])
