"""The module frame: what importing _vorel creates, and what it leaves alone."""
import inspect
import os
import shutil
import subprocess
import sys

import pytest

from helpers import run_python

NAMES = [
    "intersect_plane_grid", "intersect_mesh_grid", "best_fit_planes", "plane_normal",
    "rake_to_slickenline", "solve_stress", "stress_tensor", "score_stress", "invert_stress",
    "inversion_candidate_count", "covering_grid", "kernel_profile", "density_field",
    "stress_field", "field_cost", "ptb_axes", "kagan_angles", "kagan_angle_matrix",
    "focal_mechanism_rotations", "rotate_focal_mechanism",
]


def test_import_neither_imports_numpy_nor_starts_a_thread():
    out = run_python(
        "import os, sys, threading\n"
        "before = len(os.listdir('/proc/self/task'))\n"
        "import _vorel\n"
        "print('numpy' in sys.modules, threading.active_count(),\n"
        "      len(os.listdir('/proc/self/task')) - before)\n"
    )
    assert out.split() == ["False", "1", "0"]


def test_top_level_module_holds_only_the_submodule():
    import _vorel

    assert _vorel.__doc__ == ""
    assert _vorel.__all__ == ["kernels"]
    public = [name for name in vars(_vorel) if not name.startswith("__")]
    assert public == ["kernels"]


def test_kernels_registers_the_twenty_functions_in_order(k):
    assert k.__name__ == "kernels"
    assert k.__doc__ is None
    assert k.__all__ == NAMES
    for name in NAMES:
        function = getattr(k, name)
        assert function.__module__ == "kernels"
        assert function.__self__ is k
    assert sys.modules["_vorel.kernels"] is k
    import _vorel.kernels  # noqa: F401  (importable by its dotted name)


def test_docstrings_begin_with_the_signature(k):
    for name in NAMES:
        function = getattr(k, name)
        assert function.__text_signature__.startswith("(")
        assert function.__doc__.strip(), name
        inspect.signature(function)
    signature = inspect.signature(k.invert_stress)
    assert [(p.name, p.default) for p in signature.parameters.values()] == [
        ("faults", inspect.Parameter.empty), ("senses", None), ("weights", None),
        ("angle_step_degrees", 10.0), ("phi_step", 0.1)]
    assert k.solve_stress.__text_signature__.endswith("sigma3=0.0, shear_threshold=...)")
    assert k.best_fit_planes.__text_signature__.endswith("max_collinearity=...)")


# The text signatures are made from the parameter tables; these are the ones the other test
# files do not pin (test_stress, test_mechanisms and test_stress_field pin theirs).
@pytest.mark.parametrize("name, signature", [
    ("intersect_plane_grid",
     "(dem, geotransform, src_pt, dip_dir_degr, dip_angle_degr, nodata=None)"),
    ("intersect_mesh_grid", "(dem, geotransform, vertices, faces, nodata=None)"),
    ("best_fit_planes", "(points, cell_size, coincidence_distance=0.1, max_collinearity=...)"),
    ("plane_normal", "(dip_dir_degr, dip_angle_degr)"),
    ("rake_to_slickenline", "(strike_rhr_degr, dip_angle_degr, rake_degr)"),
    ("covering_grid", "(points, spacing, margin=0.0)"),
    ("kernel_profile", '(bandwidth, kernel="quartic", truncation=4.0)'),
    ("density_field",
     '(points, origin, spacing, counts, bandwidth, kernel="quartic", truncation=4.0)'),
])
def test_text_signatures(k, name, signature):
    assert getattr(k, name).__text_signature__ == signature


def test_inside_a_package_the_key_starts_with_the_package(tmp_path):
    import _vorel

    package = tmp_path / "geo"
    package.mkdir()
    (package / "__init__.py").write_text("")
    shutil.copy(_vorel.__file__, package / os.path.basename(_vorel.__file__))
    out = run_python(
        f"import sys; sys.path.insert(0, {str(tmp_path)!r})\n"
        "import geo._vorel as m\n"
        "print(m.__name__, sys.modules['geo._vorel.kernels'] is m.kernels,\n"
        "      '_vorel.kernels' in sys.modules)\n"
    )
    assert out.split() == ["geo._vorel", "True", "False"]


def test_the_extension_exports_only_its_init_function():
    import _vorel

    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    out = subprocess.run([nm, "-D", "--defined-only", _vorel.__file__], capture_output=True,
                         text=True, check=True).stdout
    assert [line.split()[-1] for line in out.splitlines()] == ["PyInit__vorel"]
