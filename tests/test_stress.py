"""The stress tensor, the forward Wallace-Bott solution, misfit scoring and the grid-search
inversion."""

import numpy as np
import pytest

from helpers import INF, NAN, STEPS, axis_angle, raises_exactly, run_in_threads
from helpers import FAULTS_SHAPE as SHAPE

# Misfits 0 (down-dip), 90 (along strike) and not scored (horizontal) under normal faulting with
# S1 vertical and S3 East; a fault of strike 0 and dip 45 dips East.
NORMAL = (0, 90, 90, 0, 0.5)
THREE = np.array([[0, 45, 90, 45], [0, 45, 0, 0], [0, 0, 0, 0]], dtype=float)


def faults_from_tensor(k, tensor, n, seed, noise_degrees=0.0):
    """(n, 4) rows whose slickenlines are the slip `tensor` predicts, the rake perturbed."""
    rng = np.random.default_rng(seed)
    rows = []
    while len(rows) < n:
        strike, dip = rng.uniform(0, 360), rng.uniform(10, 80)
        s = k.solve_stress(*tensor, strike, dip, shear_threshold=1e-3)
        if s["is_valid"]:
            rake = s["theoretical_rake"] + rng.normal(0, noise_degrees)
            rows.append((strike, dip, *k.rake_to_slickenline(strike, dip, rake)))
    return np.array(rows)


@pytest.mark.parametrize("name, signature", [
    ("solve_stress", "(s1_trend_degr, s1_plunge_degr, s3_trend_degr, s3_plunge_degr, phi, "
                     "strike_rhr_degr, dip_angle_degr, sigma1=1.0, sigma3=0.0, "
                     "shear_threshold=...)"),
    ("stress_tensor", "(s1_trend_degr, s1_plunge_degr, s3_trend_degr, s3_plunge_degr, phi, "
                      "sigma1=1.0, sigma3=0.0)"),
    ("score_stress", "(s1_trend_degr, s1_plunge_degr, s3_trend_degr, s3_plunge_degr, phi, faults, "
                     "senses=None)"),
    ("invert_stress", "(faults, senses=None, weights=None, angle_step_degrees=10.0, phi_step=0.1)"),
    ("inversion_candidate_count", "(angle_step_degrees=10.0, phi_step=0.1)"),
])
def test_text_signatures(k, name, signature):
    assert getattr(k, name).__text_signature__ == signature


# --- stress_tensor ---------------------------------------------------------------------------

def test_stress_tensor_matrices(k):
    t = k.stress_tensor(0, 0, 90, 0, 0.5)
    assert t.dtype == np.float64 and t.shape == (3, 3) and t.flags.writeable
    assert np.array_equal(t, np.diag([0.0, 1.0, 0.5]))
    vertical = k.stress_tensor(0, 90, 0, 0, 0.5)
    assert vertical[0, 0] == 0.5 and vertical[2, 2] == 1.0
    assert np.allclose(vertical, np.diag([0.5, 0.0, 1.0]), atol=1e-15)
    magnitudes = k.stress_tensor(0, 0, 90, 0, 0.5, sigma1=3, sigma3=1)
    assert np.allclose(magnitudes, np.diag([1.0, 3.0, 2.0]), atol=1e-15)
    assert np.isnan(k.stress_tensor(NAN, 0, 90, 0, 0.5)).all()


ORTHOGONALITY = ("S1 and S3 axes must be sub-orthogonal: {} degrees apart, expected within "
                 "1.000 of 90")


@pytest.mark.parametrize("args, message", [
    ((0, 0, 91.0000001, 0, 0.5), ORTHOGONALITY.format("91.000")),
    ((0, 0, 271.0000001, 0, 0.5), ORTHOGONALITY.format("89.000")),
    ((0, 0, 0, 0, 0.5), ORTHOGONALITY.format("0.000")),
    ((0, 0, 90, 0, 1.0000000001), "Phi must be between 0 and 1, got 1.0000000001"),
    ((0, 0, 90, 0, NAN), "Phi must be between 0 and 1, got NaN"),
    ((0, 0, 90, 0, -INF), "Phi must be between 0 and 1, got -inf"),
    ((0, 0, 90, 0, 0.5, 1, 1), "Sigma1 must be greater than Sigma3, got sigma1=1, sigma3=1"),
    ((0, 0, 90, 0, 0.5, -0.0, 0.0), "Sigma1 must be greater than Sigma3, got sigma1=-0, sigma3=0"),
    # The fewest digits that read back, written out: not 99999999999999991611392 for 1e23.
    ((0, 0, 90, 0, 0.5, 1e23, 2e23), "Sigma1 must be greater than Sigma3, got "
     "sigma1=100000000000000000000000, sigma3=200000000000000000000000"),
    ((0, 0, 90, 0, 0.5, -2.5e-7, -1.5e-7), "Sigma1 must be greater than Sigma3, got "
     "sigma1=-0.00000025, sigma3=-0.00000015"),
    ((0, 0, 0, 0, 2, 0, 0), ORTHOGONALITY.format("0.000")),  # the first check in order
    ((0, 0, 90, 0, 2, 0, 0), "Phi must be between 0 and 1, got 2"),
])
def test_stress_refusals(k, args, message):
    # The same refusals, in the same order, from both functions that build a tensor, and the
    # tensor is refused before the plane is looked at.
    with raises_exactly(ValueError, message):
        k.stress_tensor(*args)
    sigmas = dict(zip(("sigma1", "sigma3"), args[5:]))
    with raises_exactly(ValueError, message):
        k.solve_stress(*args[:5], NAN, NAN, **sigmas)


@pytest.mark.parametrize("args", [(0, 0, 91, 0, 0.5), (0, 0, 271, 0, 0.5), (0, 0, 90, 0, -0.0),
                                  (0, 0, 90, 0, 1.0), (0, 0, 90, 0, 0.5, NAN, 0.0)])
def test_stress_accepted_edges(k, args):
    assert k.stress_tensor(*args).shape == (3, 3)


# --- solve_stress ----------------------------------------------------------------------------

SOLUTION_KEYS = ["is_valid", "traction", "traction_magnitude", "normal_stress",
                 "normal_stress_magnitude", "shear_stress", "shear_stress_magnitude",
                 "theoretical_rake", "theoretical_slickenline", "slip_tendency",
                 "deformation_index"]


def test_solve_stress_normal_faulting(k):
    s = k.solve_stress(*NORMAL, 0, 45)
    assert list(s) == SOLUTION_KEYS
    assert s["is_valid"] is True
    assert s["traction"][2] == -0.7071067811865476
    assert s["traction"][:2] == pytest.approx((1.3e-33, 2.2e-17), abs=1e-17)
    assert s["traction_magnitude"] == -0.7071067811865476
    assert s["normal_stress_magnitude"] == -0.5000000000000001
    assert s["shear_stress_magnitude"] == 0.5
    assert s["theoretical_rake"] == -90.0
    assert s["theoretical_slickenline"] == (90.0, 44.99999999999999)
    assert s["slip_tendency"] == 0.7071067811865475
    assert s["deformation_index"] == -0.29289321881345254
    for key in ("traction", "normal_stress", "shear_stress"):
        assert isinstance(s[key], tuple) and len(s[key]) == 3

    scaled = k.solve_stress(*NORMAL, 0, 45, sigma1=3, sigma3=1)
    assert scaled["theoretical_rake"] == -90.0
    assert scaled["theoretical_slickenline"] == s["theoretical_slickenline"]
    assert scaled["slip_tendency"] == 0.4472135954999579
    assert scaled["deformation_index"] == -0.5527864045000421
    assert scaled["shear_stress_magnitude"] == 1.0

    north = k.solve_stress(*NORMAL, 270, 60)  # strike 270: dip direction 0
    assert north["theoretical_rake"] == -90.00000000000001
    assert north["theoretical_slickenline"][0] == pytest.approx(0.0, abs=1e-13)
    assert north["theoretical_slickenline"][1] == 59.99999999999999
    assert k.solve_stress(*NORMAL, -30, 50) == k.solve_stress(*NORMAL, 330, 50)


def test_solve_stress_reverse_faulting(k):
    s = k.solve_stress(90, 0, 0, 90, 0.5, 0, 30)
    assert s["theoretical_rake"] == 90.00000000000001
    assert s["theoretical_slickenline"] == (270.0, -29.999999999999996)  # the hanging wall rises


@pytest.mark.parametrize("sigma", [1e200, 1.7e308, 1e-200, 1e-310, 5e-324])
def test_solve_stress_at_any_magnitude(k, sigma):
    # The stresses are linear in the magnitudes and the slip does not depend on their scale,
    # also where plain norms of the stresses would overflow (above about 1.3e154) or underflow,
    # and where the magnitudes themselves are subnormal.
    tensor, plane = (10, 30, 100, 0, 0.3), (20, 50)
    unit = k.solve_stress(*tensor, *plane, 1.0, -1.0, shear_threshold=0.0)
    s = k.solve_stress(*tensor, *plane, sigma, -sigma, shear_threshold=0.0)
    assert s["is_valid"] is True
    assert unit["theoretical_rake"] == pytest.approx(-37.57470203043361)
    for key in ("theoretical_rake", "slip_tendency", "deformation_index"):
        assert s[key] == pytest.approx(unit[key], rel=1e-12)
    assert s["theoretical_slickenline"] == pytest.approx(unit["theoretical_slickenline"],
                                                         rel=1e-12)
    if sigma < 1e-300:  # the stresses are subnormal numbers themselves
        return
    for key in ("traction", "normal_stress", "shear_stress"):
        assert s[key] == pytest.approx(tuple(sigma * x for x in unit[key]), rel=1e-12)
    for key in ("traction_magnitude", "normal_stress_magnitude", "shear_stress_magnitude"):
        assert s[key] == pytest.approx(sigma * unit[key], rel=1e-12)
    # Validity is decided on the shear in the tensor's own units.
    shear = s["shear_stress_magnitude"]
    for threshold, valid in [(shear * 0.99, True), (shear, False), (shear * 1.01, False)]:
        t = k.solve_stress(*tensor, *plane, sigma, -sigma, shear_threshold=threshold)
        assert t["is_valid"] is valid


@pytest.mark.parametrize("strike, dip, threshold", [(0, 0, 1e-05), (0, 45, 0.5), (0, 45, NAN)])
def test_solve_stress_without_slip(k, strike, dip, threshold):
    s = k.solve_stress(*NORMAL, strike, dip, shear_threshold=threshold)
    assert s["is_valid"] is False
    assert [s[key] for key in SOLUTION_KEYS[-4:]] == [None] * 4
    if dip == 0:  # the stresses are still given
        assert s["traction_magnitude"] == -1.0 and s["normal_stress_magnitude"] == -1.0
        assert s["traction"][2] == pytest.approx(-1.0)


# --- score_stress ----------------------------------------------------------------------------

def test_score_stress_misfits(k):
    s = k.score_stress(*NORMAL, THREE)
    assert list(s) == ["mean_misfit_degrees", "faults_scored", "misfits"]
    assert s["mean_misfit_degrees"] == pytest.approx(45.0)
    assert s["faults_scored"] == 2
    assert s["misfits"].dtype == np.float64
    assert s["misfits"][:2] == pytest.approx([0.0, 90.0], abs=1e-6) and np.isnan(s["misfits"][2])
    # Up-dip: 180 with the sense known, 0 without; senses=None is the same as omitting them.
    up_dip = np.array([[0, 45, 270, -45]], dtype=float)
    assert k.score_stress(*NORMAL, up_dip, senses=None)["misfits"][0] == pytest.approx(180.0)
    unknown = k.score_stress(*NORMAL, up_dip, np.array([False]))
    assert unknown["misfits"][0] == pytest.approx(0.0, abs=1e-6)
    # A NaN slickenline is accepted as a row and not scored.
    s = k.score_stress(*NORMAL, np.array([[0, 45, NAN, 45], [0, 45, 0, 0]]))
    assert s["faults_scored"] == 1 and s["mean_misfit_degrees"] == pytest.approx(90.0)
    empty = k.score_stress(*NORMAL, np.empty((0, 4)))
    assert empty["mean_misfit_degrees"] is None and empty["faults_scored"] == 0
    assert empty["misfits"].shape == (0,)
    nothing = k.score_stress(*NORMAL, THREE[2:])
    assert nothing["mean_misfit_degrees"] is None and nothing["faults_scored"] == 0


def test_score_stress_refusal_order(k):
    # The tensor first, then the shape of faults, then the senses, then the first bad row.
    with raises_exactly(ValueError, "Phi must be between 0 and 1, got 2"):
        k.score_stress(0, 0, 90, 0, 2, np.zeros((3, 5)))
    with raises_exactly(ValueError, SHAPE):
        k.score_stress(*NORMAL, np.zeros((3, 5)), np.zeros(2, dtype=bool))
    with raises_exactly(ValueError, "senses has 3 entries for 2 faults"):
        k.score_stress(*NORMAL, THREE[:2], np.zeros(3, dtype=bool))
    rows = np.array([[0, 90, 0, 10], [0, 45, 90, 45], [0, 90, 90, 0], [0, 90, 90, 0]], dtype=float)
    with raises_exactly(ValueError, "fault 2: slickenline 0 lies 90.000 degrees off the fault "
                                    "plane, more than the 1.000 allowed"):
        k.score_stress(*NORMAL, rows)


# --- invert_stress and inversion_candidate_count ---------------------------------------------

@pytest.mark.parametrize("steps, count", [((), 71280), ((5.0, 0.05), 1034208), ((90.0, 1.0), 32),
                                          ((360.0, 2.0), 1), ((1e300, 1e300), 1),
                                          ((5e-324, 0.1), 2**64 - 1), ((1.0, 5e-324), 2**64 - 1)])
def test_candidate_count(k, steps, count):
    # Any positive finite step is accepted; counts beyond 2^64 - 1 saturate.
    assert k.inversion_candidate_count(*steps) == count


BAD_STEPS = [(0.0, 0.1), (-0.0, 0.1), (-1.0, 0.1), (NAN, 0.1), (INF, 0.1),
             (10.0, 0.0), (10.0, -1.0), (10.0, NAN), (10.0, INF)]


@pytest.mark.parametrize("angle, phi", BAD_STEPS)
def test_steps_refused_first(k, angle, phi):
    with raises_exactly(ValueError, STEPS):
        k.inversion_candidate_count(angle, phi)
    with raises_exactly(ValueError, STEPS):  # before the faults' shape
        k.invert_stress(np.zeros((2, 3)), weights=np.array([-1.0]), angle_step_degrees=angle,
                        phi_step=phi)


def test_invert_stress_refusal_order(k):
    faults = THREE[:2]
    with raises_exactly(ValueError, SHAPE):
        k.invert_stress(np.zeros((2, 5)), weights=np.array([1.0]))
    with raises_exactly(ValueError, "senses has 1 entries for 2 faults"):
        k.invert_stress(faults, np.array([True]), np.array([1.0]))
    with pytest.raises(ValueError, match="^fault 0: "):  # a bad row before bad weights
        k.invert_stress(np.array([[0, 90, 90, 0.0]]), weights=np.array([-1.0, 2.0]))
    with raises_exactly(ValueError, "weights has 3 entries but 2 faults were given"):
        k.invert_stress(faults, weights=np.array([1.0, NAN, -1.0]))
    # The first bad weight in index order; an infinite one would make the mean of every
    # candidate that scores its fault NaN.
    negative = ": weights must be non-negative numbers"
    infinite = ": weights must be finite numbers"
    for weights, message in [([1.0, -0.5], "weight 1 is -0.5" + negative),
                             ([NAN, -1.0], "weight 0 is NaN" + negative),
                             ([1.0, -1.0], "weight 1 is -1" + negative),
                             ([-INF, 1.0], "weight 0 is -inf" + negative),
                             ([1.0, INF], "weight 1 is inf" + infinite),
                             ([INF, NAN], "weight 0 is inf" + infinite),
                             ([NAN, INF], "weight 0 is NaN" + negative)]:
        with raises_exactly(ValueError, message):
            k.invert_stress(faults, weights=np.array(weights), angle_step_degrees=0.01)


@pytest.mark.parametrize("angle, phi, angle_text, phi_text", [
    (0.1, 0.1, "0.1", "0.1"),
    (10.0, 1e-9, "10", "0.000000001"),
    (5e-324, 0.1, "0." + "0" * 323 + "5", "0.1"),
])
def test_search_size_refused_after_every_other_check(k, angle, phi, angle_text, phi_text):
    count = k.inversion_candidate_count(angle, phi)  # still reported, of any size
    assert count > 2 ** 32
    count_text = f"{count} or more" if count == 2 ** 64 - 1 else str(count)
    message = (f"angle_step_degrees={angle_text} and phi_step={phi_text} make a search of "
               f"{count_text} candidate tensors, more than the 4294967296 one search may try")
    with raises_exactly(ValueError, message):
        k.invert_stress(THREE, weights=np.ones(3), angle_step_degrees=angle, phi_step=phi)
    # Every other check comes first.
    with pytest.raises(ValueError, match="^weight 0 is -1"):
        k.invert_stress(THREE, weights=-np.ones(3), angle_step_degrees=angle, phi_step=phi)


def test_invert_stress_nothing_found(k):
    assert k.invert_stress(np.empty((0, 4))) is None
    assert k.invert_stress(np.empty((0, 4)), weights=np.empty(0)) is None
    assert k.invert_stress(THREE, weights=np.zeros(3), angle_step_degrees=45, phi_step=0.5) is None
    assert k.invert_stress(THREE[2:], angle_step_degrees=30, phi_step=0.5) is not None  # horizontal
    nan_only = np.array([[0, 45, NAN, 45.0]])
    assert k.invert_stress(nan_only, angle_step_degrees=30, phi_step=0.5) is None


SCORED_KEYS = ["s1", "s2", "s3", "phi", "mean_misfit_degrees", "faults_scored",
               "effective_sample_size"]


def test_invert_stress_result_layout(k):
    r = k.invert_stress(THREE)  # the default grid
    assert list(r) == ["best", "runners_up", "candidates_tried", "candidates_scored"]
    assert r["candidates_tried"] == 71280
    assert len(r["runners_up"]) == 5
    for s in [r["best"]] + r["runners_up"]:
        assert list(s) == SCORED_KEYS
        assert all(isinstance(s[a], tuple) and len(s[a]) == 2 for a in ("s1", "s2", "s3"))
        assert isinstance(s["faults_scored"], int)
        assert s["effective_sample_size"] == float(s["faults_scored"])  # unweighted
        if s["s1"][1] <= 89.0:
            assert s["s3"][1] <= 1e-13
    means = [s["mean_misfit_degrees"] for s in [r["best"]] + r["runners_up"]]
    assert means == sorted(means)
    # Few candidates: all but the best are runners-up.
    one = np.array([[280.0, 60.0, *k.rake_to_slickenline(280, 60, 20)]])
    small = k.invert_stress(one, angle_step_degrees=360.0, phi_step=0.3)
    assert small["candidates_scored"] == 4 and len(small["runners_up"]) == 3
    assert sorted(s["phi"] for s in [small["best"]] + small["runners_up"]) == [
        0.0, 0.3, 0.6, 0.8999999999999999]
    single = k.invert_stress(one, angle_step_degrees=360.0, phi_step=2.0)
    assert single["candidates_scored"] == 1 and single["runners_up"] == []
    assert single["best"]["s1"] == (0.0, 0.0)
    assert single["best"]["s3"][0] == 270.0


def test_invert_stress_recovers_a_tensor_on_the_grid(k):
    # S1 horizontal at trend 30 and S3 horizontal at 300 (roll 0) lie on the grid of 30 degrees.
    truth = (30, 0, 300, 0, 0.5)
    faults = faults_from_tensor(k, truth, 25, seed=3)
    r = k.invert_stress(faults, angle_step_degrees=30.0, phi_step=0.25)
    best = r["best"]
    assert axis_angle(best["s1"], (30, 0)) < 1e-9 and axis_angle(best["s3"], (300, 0)) < 1e-9
    assert best["phi"] == 0.5 and best["mean_misfit_degrees"] < 1e-5
    assert best["faults_scored"] == 25
    # The same tensor reached from the opposite trend comes next, as good to within rounding.
    second = r["runners_up"][0]
    assert axis_angle(second["s1"], best["s1"]) < 1e-6
    assert axis_angle(second["s3"], best["s3"]) < 1e-6
    assert second["mean_misfit_degrees"] == pytest.approx(best["mean_misfit_degrees"], abs=1e-6)
    assert k.score_stress(*truth, faults)["mean_misfit_degrees"] < 1e-5


@pytest.mark.parametrize("weights, sample", [(None, 2.0), ([3.0, 1.0], 1.6)])
def test_equal_misfits_rank_by_the_larger_sample_then_by_enumeration_order(k, weights, sample):
    # One orientation (S1 North, S3 East-West, S2 vertical) at five phi values, every misfit 0.
    # At phi 0 the stress is uniaxial about S1, which lies in the second plane along its strike:
    # no slip is predicted there, so that candidate, enumerated first, scores one fault of the
    # two and ranks last; the four others tie on both keys and keep their enumeration order.
    faults = np.array([[10, 90, 10, 0], [0, 20, 90, 20]], dtype=float)
    r = k.invert_stress(faults, weights=None if weights is None else np.array(weights),
                        angle_step_degrees=360.0, phi_step=0.25)
    ranked = [r["best"]] + r["runners_up"]
    assert r["candidates_tried"] == r["candidates_scored"] == 5
    assert [s["mean_misfit_degrees"] for s in ranked] == [0.0] * 5
    assert [s["phi"] for s in ranked] == [0.25, 0.5, 0.75, 1.0, 0.0]
    assert [s["faults_scored"] for s in ranked] == [2, 2, 2, 2, 1]
    assert [s["effective_sample_size"] for s in ranked] == pytest.approx([sample] * 4 + [1.0],
                                                                         rel=1e-15)


def test_invert_stress_weights(k):
    faults = faults_from_tensor(k, (75, 20, 165, 0, 0.35), 12, seed=8, noise_degrees=8)
    rng = np.random.default_rng(1)
    weights = rng.uniform(0.5, 2.0, 12)
    plain = k.invert_stress(faults, angle_step_degrees=30, phi_step=0.25)
    assert k.invert_stress(faults, None, None, 30.0, 0.25) == plain
    ones = k.invert_stress(faults, weights=np.ones(12), angle_step_degrees=30, phi_step=0.25)
    assert ones == plain
    weighted = k.invert_stress(faults, weights=weights, angle_step_degrees=30, phi_step=0.25)
    # Only relative weights matter, at any scale: powers of two change no bit, and weights
    # whose squares overflow or underflow still give a finite sample size.
    for scale in (2.0 ** 600, 2.0 ** -600):
        assert k.invert_stress(faults, weights=weights * scale, angle_step_degrees=30,
                               phi_step=0.25) == weighted
    for scale in (1e200, 1e-200):
        r = k.invert_stress(faults, weights=weights * scale, angle_step_degrees=30, phi_step=0.25)
        assert r["best"]["effective_sample_size"] == pytest.approx(
            weighted["best"]["effective_sample_size"], rel=1e-12)
        assert r["best"]["mean_misfit_degrees"] == pytest.approx(
            weighted["best"]["mean_misfit_degrees"], rel=1e-12)
    # The largest weight on a fault that no candidate scores (horizontal, under the one
    # orientation of a 360-degree step, whose S2 is vertical): the others' squares underflow,
    # and their sample size is still Kish's, 2 for two equal weights however small.
    few = np.vstack([faults[:2], [[0.0, 0.0, 90.0, 0.0]]])
    for small in (1.4e-162, 1e-200, 5e-324):
        r = k.invert_stress(few, weights=np.array([small, small, 1.0]), angle_step_degrees=360,
                            phi_step=0.25)
        assert r["best"]["faults_scored"] == 2
        for s in [r["best"]] + r["runners_up"]:
            assert s["effective_sample_size"] == float(s["faults_scored"])
    # Strided weights are read as NumPy reads them.
    strided = np.repeat(weights, 2)[::2]
    by_strides = k.invert_stress(faults, weights=strided, angle_step_degrees=30, phi_step=0.25)
    assert by_strides == weighted


def test_invert_stress_non_finite_inputs(k):
    faults = faults_from_tensor(k, (75, 20, 165, 0, 0.35), 8, seed=5, noise_degrees=5)
    with_nan = np.vstack([faults, [[40, 30, NAN, 10]]])
    r = k.invert_stress(with_nan, angle_step_degrees=30, phi_step=0.25)
    assert r["best"]["faults_scored"] == 8  # the NaN slickenline is not scored
    assert r == k.invert_stress(faults, angle_step_degrees=30, phi_step=0.25)
    # 1 / distance with one distance zero: refused, not a NaN mean on the most trusted fault.
    weights = np.ones(8)
    weights[0] = INF
    with raises_exactly(ValueError, "weight 0 is inf: weights must be finite numbers"):
        k.invert_stress(faults, weights=weights, angle_step_degrees=30, phi_step=0.25)


def test_invert_stress_threads_agree(k):
    faults = faults_from_tensor(k, (120, 40, 210, 0, 0.6), 30, seed=11, noise_degrees=10)
    weights = np.random.default_rng(2).uniform(0, 1, 30)
    expected = k.invert_stress(faults, weights=weights, angle_step_degrees=15, phi_step=0.2)
    results = run_in_threads(
        lambda i: k.invert_stress(faults, weights=weights, angle_step_degrees=15, phi_step=0.2), 6)
    assert all(r == expected for r in results)
