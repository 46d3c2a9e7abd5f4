"""stress_field and field_cost."""

import math
import re

import numpy as np
import pytest

from helpers import (BANDWIDTH_REFUSAL, GRID_REFUSAL, INF, NAN, STEPS, axis_angle, bits,
                     clustered, fault_rows, needs_throwing_new, raises_exactly, run_in_threads,
                     run_parallel_python)
from helpers import FAULTS_SHAPE as SHAPE

# Coarse steps (16 orientations of 5 phi values): quick searches that still rank candidates.
COARSE = {"angle_step_degrees": 45.0, "phi_step": 0.25}

PEAK_REFUSAL = (
    "the bandwidth is too small for a stress field: the kernel's peak weight (the \"peak\" of "
    "kernel_profile) must be below about 1e154 so that every weight and its square are finite "
    "numbers; use wider bandwidths or larger map units"
)
COLUMNS = [
    ("positions", np.float64), ("density", np.float64), ("support", np.float64),
    ("faults_within_reach", np.int64), ("has_solution", np.bool_), ("s1", np.float64),
    ("s2", np.float64), ("s3", np.float64), ("phi", np.float64),
    ("misfit_degrees", np.float64), ("faults_scored", np.int64),
    ("effective_sample_size", np.float64), ("runner_up_misfit_degrees", np.float64),
    ("runner_up_s1_degrees", np.float64),
]
SOLUTION_COLUMNS = ["s1", "s2", "s3", "phi", "misfit_degrees", "effective_sample_size",
                    "runner_up_misfit_degrees", "runner_up_s1_degrees"]


def test_signatures_and_docstrings(k):
    signature = ("(positions, faults, origin, spacing, counts, bandwidth, senses=None, "
                 'kernel="quartic", truncation=4.0, min_support=10.0, angle_step_degrees=10.0, '
                 "phi_step=0.1)")
    for f in (k.stress_field, k.field_cost):
        assert f.__text_signature__ == signature
    assert "Call field_cost with the same arguments first" in k.stress_field.__doc__


# The chain of checks, shared by both functions: each case breaks one more thing than the
# next, so each refusal is shown to come before the later ones.
GOOD_FAULTS = np.array([[0.0, 90.0, 0.0, 10.0]] * 4)
BAD_ROW_2 = np.array([[0.0, 90.0, 0.0, 10.0]] * 2 + [[0.0, 90.0, 90.0, 0.0]] + [[0, 90, 0, 10]])


def chain_args(**changes):
    args = {"positions": np.zeros((4, 2)), "faults": GOOD_FAULTS, "origin": [0.0, 0.0],
            "spacing": [1.0, 1.0], "counts": [2, 2], "bandwidth": [1.0, 1.0]}
    args.update(changes)
    return args


@pytest.mark.parametrize("function", ["stress_field", "field_cost"])
@pytest.mark.parametrize("changes, message", [
    ({"angle_step_degrees": 0.0, "faults": np.zeros((2, 3)), "min_support": NAN}, STEPS),
    ({"phi_step": NAN, "faults": BAD_ROW_2}, STEPS),
    ({"faults": np.zeros((3, 5)), "senses": np.ones(2, dtype=bool)}, SHAPE),
    ({"faults": GOOD_FAULTS[:2], "senses": np.ones(3, dtype=bool)},
     "senses has 3 entries for 2 faults"),
    ({"faults": BAD_ROW_2, "positions": np.zeros((5, 4)), "min_support": NAN}, "fault 2: "),
    ({"positions": np.zeros((5, 4)), "min_support": NAN},
     "positions has 5 rows but 4 faults were given"),
    ({"positions": np.zeros((4, 4)), "min_support": NAN}, "min_support must be a number"),
    ({"positions": np.zeros((4, 4)), "origin": [0.0]},
     "a field must have 1, 2 or 3 coordinates per observation, not 4"),
    ({"positions": np.zeros((4, 0))},
     "a field must have 1, 2 or 3 coordinates per observation, not 0"),
    ({"origin": [0.0], "counts": [0, 2]}, "origin has 1 entries for a 2-dimensional field"),
    ({"counts": [0, 2], "bandwidth": [1.0]}, GRID_REFUSAL),
    ({"bandwidth": [1.0], "kernel": "Quartic"},
     "bandwidth has 1 entries for a 2-dimensional field"),
    ({"bandwidth": [1.0, 0.0], "kernel": "Quartic"}, BANDWIDTH_REFUSAL),
    ({"kernel": "Quartic"},
     "unknown kernel \"Quartic\": expected 'quartic', 'gaussian' or 'truncated_gaussian'"),
    ({"kernel": "truncated_gaussian", "truncation": -0.0},
     "truncation must be a positive finite number of bandwidths, not -0"),
])
def test_chain_of_checks_in_order(k, function, changes, message):
    prefix = message.endswith(": ")  # "fault 2: " and the fault's own refusal
    with pytest.raises(ValueError, match="^" + re.escape(message) + ("" if prefix else "$")) as e:
        getattr(k, function)(**chain_args(**changes))
    if prefix:
        assert "90.000" in str(e.value)


def test_conversions_come_before_every_check(k):
    with pytest.raises(TypeError):
        k.stress_field(np.zeros((4, 2), dtype=np.float32), GOOD_FAULTS, [0], [0], [0], [],
                       angle_step_degrees=0.0)
    with pytest.raises(TypeError):
        k.field_cost(**chain_args(kernel=None, angle_step_degrees=0.0))
    with pytest.raises(OverflowError):
        k.field_cost(**chain_args(counts=[-1, 2], angle_step_degrees=0.0))


@pytest.mark.parametrize("min_support, inverted", [(-INF, 1), (-1.0, 1), (INF, 0)])
def test_min_support_accepts_infinities_and_negatives(k, min_support, inverted):
    # The four faults reach only the first of the four nodes (the others lie on the quartic's
    # reach or beyond): -inf and negatives invert it, +inf no node at all.
    field, stats = k.stress_field(**chain_args(min_support=min_support), **COARSE)
    assert (stats["nodes_inverted"], stats["nodes_below_threshold"],
            stats["nodes_without_data"]) == (inverted, 1 - inverted, 3)
    assert field["has_solution"].tolist() == [bool(inverted), False, False, False]
    assert field["faults_within_reach"].tolist() == [4, 0, 0, 0]
    assert k.field_cost(**chain_args(min_support=min_support)) == {
        "nodes": 4, "nodes_to_invert": inverted, "forward_solutions": inverted * 4 * 71280}


def test_stress_field_refuses_what_it_could_not_run_and_field_cost_counts_it(k):
    # A search that invert_stress refuses, with invert_stress's message.
    with pytest.raises(ValueError) as refused:
        k.invert_stress(GOOD_FAULTS, angle_step_degrees=0.5, phi_step=0.01)
    with raises_exactly(ValueError, str(refused.value)):
        k.stress_field(**chain_args(bandwidth=[1e-80, 1e-80]), angle_step_degrees=0.5,
                       phi_step=0.01)
    # A kernel whose weights cannot be squared: a norm of 1.6e159, or an infinite one.
    for bandwidth in ([1e-80, 1e-80], [1e-200, 1e-200]):
        with raises_exactly(ValueError, PEAK_REFUSAL):
            k.stress_field(**chain_args(bandwidth=bandwidth, counts=[2**32, 2**31]))
    # field_cost refuses neither.
    assert k.field_cost(**chain_args(), angle_step_degrees=0.5, phi_step=0.01)["nodes"] == 4
    cost = k.field_cost(**chain_args(bandwidth=[1e-80, 1e-80]), min_support=0.0)
    assert cost == {"nodes": 4, "nodes_to_invert": 1, "forward_solutions": 4 * 71280}
    # The squares of those weights overflow, yet the four equal ones have a support of 4.
    for min_support, to_invert in ((4.0, 1), (4.5, 0), (INF, 0)):
        cost = k.field_cost(**chain_args(bandwidth=[1e-80, 1e-80]), min_support=min_support)
        assert cost["nodes_to_invert"] == to_invert


@pytest.mark.parametrize("n", [2, 14, 200])
def test_support_near_the_largest_peak_is_finite(k, n):
    # Weights of about 7.8e153 (the peak of bandwidth 1.2e-154): their sums of squares overflow.
    args = dict(positions=np.zeros((n, 1)), faults=fault_rows(k, n), origin=[0.0], spacing=[1.0],
                counts=[1], bandwidth=[1.2e-154], angle_step_degrees=90.0, phi_step=1.0)
    field, stats = k.stress_field(**args, min_support=INF)
    assert field["support"][0] == pytest.approx(n, rel=1e-12)
    assert stats["nodes_below_threshold"] == 1
    assert k.field_cost(**args, min_support=INF)["nodes_to_invert"] == 0
    assert k.field_cost(**args, min_support=n - 0.5)["nodes_to_invert"] == 1


@needs_throwing_new
@pytest.mark.parametrize("counts", [[2**32, 2**31], [2**20, 2**20], [2**14, 2**13, 2**13],
                                    # columns too long for a vector to address
                                    [2**60], [2**30, 2**30], [2**20, 2**20, 2**19]])
def test_stress_field_refuses_a_grid_it_cannot_hold(k, counts):
    d = len(counts)
    nodes = math.prod(counts)
    args = dict(positions=np.zeros((0, d)), faults=np.zeros((0, 4)), origin=[0.0] * d,
                spacing=[1.0] * d, counts=counts, bandwidth=[1.0] * d)
    with raises_exactly(MemoryError, f"not enough memory for a stress field of {nodes} nodes"):
        k.stress_field(**args)
    # field_cost reports the size exactly, and the module carries on.
    assert k.field_cost(**args) == {"nodes": nodes, "nodes_to_invert": 0, "forward_solutions": 0}
    assert k.stress_field(**dict(args, counts=[1] * d))[1]["nodes_without_data"] == 1


def test_no_fault_in_reach(k):
    positions, faults = clustered(k, 6, 2)
    args = dict(positions=positions + 1000.0, faults=faults, origin=[0.0, 0.0],
                spacing=[1.0, 2.0], counts=[3, 4], bandwidth=[2.0, 2.0])
    field, stats = k.stress_field(**args)
    assert stats == {"nodes": 12, "nodes_inverted": 0, "nodes_below_threshold": 0,
                     "nodes_without_data": 12, "grid_origin": [0.0, 0.0],
                     "grid_spacing": [1.0, 2.0], "grid_counts": [3, 4]}
    assert bits(field["density"]) == bits([-0.0] * 12)
    assert bits(field["support"]) == bits([0.0] * 12)
    assert not field["has_solution"].any()
    assert k.field_cost(**args) == {"nodes": 12, "nodes_to_invert": 0, "forward_solutions": 0}
    # No faults at all.
    empty = dict(args, positions=np.zeros((0, 2)), faults=np.zeros((0, 4)))
    assert k.stress_field(**empty)[1] == stats
    assert k.field_cost(**empty) == {"nodes": 12, "nodes_to_invert": 0, "forward_solutions": 0}


def test_grid_stats_are_the_converted_arguments(k):
    _, stats = k.stress_field(np.zeros((0, 3)), np.zeros((0, 4)), (1, np.float64(2.5), True),
                              np.array([0.5, 1.0, 2.0]), [np.int64(2), 3, True], [1, 1, 1])
    assert stats["grid_origin"] == [1.0, 2.5, 1.0]
    assert all(type(x) is float for x in stats["grid_origin"] + stats["grid_spacing"])
    assert stats["grid_spacing"] == [0.5, 1.0, 2.0]
    assert stats["grid_counts"] == [2, 3, 1]
    assert all(type(x) is int for x in stats["grid_counts"])


def test_one_fault_has_support_one_and_the_gate_is_strict(k):
    # One fault at 0, nodes at 0, 0.5 and 1 under the quartic of bandwidth 1: the last node lies
    # on the reach and gets nothing.
    args = dict(positions=np.zeros((1, 1)), faults=fault_rows(k, 1), origin=[0.0],
                spacing=[0.5], counts=[3], bandwidth=[1.0], **COARSE)
    field, stats = k.stress_field(**args)
    assert (stats["nodes_inverted"], stats["nodes_below_threshold"],
            stats["nodes_without_data"]) == (0, 2, 1)
    assert bits(field["density"]) == bits([0.9374999999999998, 0.5273437499999999, -0.0])
    assert bits(field["support"]) == bits([1.0, 1.0, 0.0])
    assert field["faults_within_reach"].tolist() == [1, 1, 0]
    # Support equal to min_support passes; the density does not depend on the gate.
    field, stats = k.stress_field(**args, min_support=1.0)
    assert (stats["nodes_inverted"], stats["nodes_below_threshold"]) == (2, 0)
    assert field["has_solution"].tolist() == [True, True, False]
    assert bits(field["density"]) == bits([0.9374999999999998, 0.5273437499999999, -0.0])
    assert k.field_cost(**args, min_support=1.0)["nodes_to_invert"] == 2


def test_min_support_extremes(k):
    positions, faults = clustered(k, 30, 2)
    args = dict(positions=positions, faults=faults, origin=[0.0, 0.0], spacing=[2.0, 2.0],
                counts=[6, 6], bandwidth=[3.0, 3.0], **COARSE)
    without = k.stress_field(**args)[1]["nodes_without_data"]
    assert 0 < without < 36
    for min_support in (0.0, -1.0, -INF):
        stats = k.stress_field(**args, min_support=min_support)[1]
        assert (stats["nodes_inverted"], stats["nodes_below_threshold"]) == (36 - without, 0)
    stats = k.stress_field(**args, min_support=INF)[1]
    assert (stats["nodes_inverted"], stats["nodes_below_threshold"]) == (0, 36 - without)


@pytest.mark.parametrize("d", [1, 2, 3])
def test_columns(k, d):
    positions, faults = clustered(k, 40, d, seed=d)
    counts = [9, 6, 4][:d]
    origin = [-5.0, -2.0, -1.0][:d]
    spacing = [2.0, 2.5, 3.0][:d]
    field, stats = k.stress_field(positions, faults, origin, spacing, counts, [4.0] * d,
                                  min_support=4.0, **COARSE)
    n = math.prod(counts)
    assert [(key, v.dtype) for key, v in field.items()] == COLUMNS
    shapes = {"positions": (n, d), "s1": (n, 2), "s2": (n, 2), "s3": (n, 2)}
    for key, v in field.items():
        assert v.shape == shapes.get(key, (n,)), key
    # Row i is flat node i, first axis fastest.
    axes = [o + s * np.arange(c) for o, s, c in zip(origin, spacing, counts)]
    grid = np.stack(np.meshgrid(*axes, indexing="ij"), axis=-1).reshape(-1, d, order="F")
    assert bits(field["positions"]) == bits(grid)
    solved = field["has_solution"]
    assert solved.sum() == stats["nodes_inverted"] > 0
    assert (~solved).sum() > 0
    for key in SOLUTION_COLUMNS:
        assert np.isnan(field[key][~solved]).all(), key
        assert not np.isnan(field[key][solved]).any(), key
    assert (field["faults_scored"][~solved] == 0).all()
    assert (field["faults_scored"][solved] >= 1).all()
    assert (field["runner_up_s1_degrees"][solved] <= 90.0).all()
    assert (field["runner_up_s1_degrees"][solved] >= 0.0).all()
    assert (field["runner_up_misfit_degrees"][solved] >= field["misfit_degrees"][solved]).all()
    # Density and support are filled everywhere, solved or not.
    reached = field["faults_within_reach"] > 0
    assert (field["density"][reached] > 0).all()
    assert (field["support"][reached] >= 1.0 - 1e-12).all()


def test_a_node_is_the_weighted_inversion_of_its_faults(k):
    # Every fault at one position and one node there: each weighs the kernel's peak.
    faults = fault_rows(k, 12, seed=4)
    field, _ = k.stress_field(np.full((12, 2), 3.0), faults, [3.0, 3.0], [1.0, 1.0], [1, 1],
                              [2.0, 2.0], **COARSE)
    peak = k.kernel_profile([2.0, 2.0])["peak"]
    result = k.invert_stress(faults, weights=np.full(12, peak), **COARSE)
    best = result["best"]
    assert field["has_solution"].tolist() == [True]
    assert field["s1"][0].tolist() == list(best["s1"])
    assert field["s2"][0].tolist() == list(best["s2"])
    assert field["s3"][0].tolist() == list(best["s3"])
    assert bits(field["phi"]) == bits([best["phi"]])
    assert bits(field["misfit_degrees"]) == bits([best["mean_misfit_degrees"]])
    assert field["faults_scored"].tolist() == [best["faults_scored"]]
    assert bits(field["effective_sample_size"]) == bits([best["effective_sample_size"]])
    runners = result["runners_up"]
    assert len(runners) == 5
    assert bits(field["runner_up_misfit_degrees"]) == bits([runners[0]["mean_misfit_degrees"]])
    largest = max(axis_angle(best["s1"], r["s1"]) for r in runners)
    assert field["runner_up_s1_degrees"][0] == pytest.approx(largest, abs=1e-6)


def test_a_search_of_one_candidate_keeps_no_runner_up(k):
    field, stats = k.stress_field(np.zeros((12, 1)), fault_rows(k, 12), [0.0], [1.0], [1], [1.0],
                                  angle_step_degrees=360.0, phi_step=2.0)
    assert stats["nodes_inverted"] == 1
    assert field["has_solution"].tolist() == [True]
    assert not math.isnan(field["misfit_degrees"][0])
    assert math.isnan(field["runner_up_misfit_degrees"][0])
    assert math.isnan(field["runner_up_s1_degrees"][0])


def test_a_node_whose_search_scores_nothing_is_unsolved(k):
    # Planes of NaN dip predict no slip: the gate passes, the search scores nothing.
    faults = np.array([[0.0, NAN, 0.0, 10.0]] * 3)
    args = dict(positions=np.zeros((3, 2)), faults=faults, origin=[0.0, 0.0],
                spacing=[5.0, 5.0], counts=[2, 1], bandwidth=[1.0, 1.0], min_support=1.0)
    field, stats = k.stress_field(**args, **COARSE)
    assert (stats["nodes_inverted"], stats["nodes_below_threshold"],
            stats["nodes_without_data"]) == (0, 0, 1)  # the unsolved node is in no count
    assert field["has_solution"].tolist() == [False, False]
    assert field["faults_within_reach"].tolist() == [3, 0]
    assert field["density"][0] == 3 * 0.9549296585513721
    assert field["support"][0] == pytest.approx(3.0)
    assert field["faults_scored"].tolist() == [0, 0]
    assert k.field_cost(**args, **COARSE)["nodes_to_invert"] == 1


def test_faults_whose_slickenlines_are_nan_are_not_scored(k):
    good = fault_rows(k, 6, seed=8)
    nan = good.copy()
    nan[:, 2] = NAN
    args = dict(origin=[0.0], spacing=[1.0], counts=[1], bandwidth=[1.0], min_support=1.0,
                **COARSE)
    mixed, _ = k.stress_field(np.zeros((12, 1)), np.vstack([good, nan]), **args)
    alone, _ = k.stress_field(np.zeros((6, 1)), good, **args)
    assert mixed["faults_within_reach"].tolist() == [12]
    assert mixed["faults_scored"].tolist() == [6]
    for key in SOLUTION_COLUMNS:
        assert bits(mixed[key]) == bits(alone[key]), key


@pytest.mark.parametrize("kernel", ["quartic", "gaussian", "truncated_gaussian"])
def test_field_cost_agrees_with_the_field(k, kernel):
    positions, faults = clustered(k, 50, 2, seed=5)
    args = dict(positions=positions, faults=faults, origin=[0.0, 0.0], spacing=[1.5, 1.5],
                counts=[8, 7], bandwidth=[2.0, 1.5], kernel=kernel, truncation=2.0, **COARSE)
    candidates = k.inversion_candidate_count(**COARSE)
    for min_support in (-INF, 0.0, 2.5, 6.0, INF):
        field, stats = k.stress_field(**args, min_support=min_support)
        cost = k.field_cost(**args, min_support=min_support)
        assert cost["nodes"] == stats["nodes"] == 56
        assert cost["nodes_to_invert"] == (
            stats["nodes"] - stats["nodes_below_threshold"] - stats["nodes_without_data"])
        reach = field["faults_within_reach"][field["has_solution"]]
        assert cost["forward_solutions"] == int(reach.sum()) * candidates


@pytest.mark.parametrize("d", [1, 2, 3])
def test_a_fault_exactly_at_the_truncation_is_within_reach(k, d):
    # 0.9 from the node along the last axis, 3 bandwidths of 0.3: two cells away from the node's.
    position = [0.0] * (d - 1) + [-0.9]
    args = dict(positions=np.array([position]), faults=fault_rows(k, 1), origin=[0.0] * d,
                spacing=[1.0] * d, counts=[1] * d, bandwidth=[1.0] * (d - 1) + [0.3],
                kernel="truncated_gaussian", truncation=3.0, min_support=1.0, **COARSE)
    field, stats = k.stress_field(**args)
    assert field["faults_within_reach"].tolist() == [1]
    assert bits(field["support"]) == bits([1.0])
    assert bits(field["density"]) == bits(
        k.density_field(np.array([position]), [0.0] * d, [1.0] * d, [1] * d, args["bandwidth"],
                        "truncated_gaussian", 3.0))
    assert field["density"][0] > 0.0
    assert stats["nodes_inverted"] + stats["nodes_below_threshold"] == 1
    assert k.field_cost(**args)["nodes_to_invert"] == 1


def test_field_cost_of_a_few_faults_on_a_huge_grid(k):
    # 2^62 nodes: the nodes the faults reach are those of a small grid around them, at the very
    # same positions (whole numbers); the rest are without data and cost nothing.
    positions = np.array([[1e9 + 0.5, 2e9 + 0.25], [1e9 - 1.0, 2e9 + 2.0], [1e9, 2e9]])
    faults = fault_rows(k, 3, seed=2)
    for kernel in ("quartic", "truncated_gaussian"):
        args = dict(bandwidth=[3.0, 2.0], kernel=kernel, truncation=1.5, min_support=1.2)
        huge = k.field_cost(positions, faults, [0.0, 0.0], [1.0, 1.0], [2**31, 2**31], **args)
        small = k.field_cost(positions, faults, [1e9 - 9, 2e9 - 9], [1.0, 1.0], [20, 20], **args)
        assert huge["nodes"] == 2**62
        assert huge["nodes_to_invert"] == small["nodes_to_invert"] > 0
        assert huge["forward_solutions"] == small["forward_solutions"]
    # 2^63 nodes in 3-D, 2^64 - 1 in 1-D with the fault at its far end: only what they reach.
    cost = k.field_cost(np.array([[5.0, 6.0, 7.0]]), faults[:1], [0.0] * 3, [1.0] * 3, [2**21] * 3,
                        [1.5] * 3, min_support=0.0)
    assert cost == {"nodes": 2**63, "nodes_to_invert": 19, "forward_solutions": 19 * 71280}
    cost = k.field_cost(np.array([[2.0**64]]), faults[:1], [0.0], [1.0], [2**64 - 1], [3e3],
                        min_support=0.0)
    # Beyond 2^63 a position stands for 2048 consecutive indices: those from 2^64 - 3071 on lie
    # at 2^64 - 2048 or 2^64, within the reach of 3000 (ties go to the even position).
    reached = sum(1 for i in range(2**64 - 6000, 2**64 - 1) if abs(float(i) - 2.0**64) < 3e3)
    assert reached == 3070
    assert cost == {"nodes": 2**64 - 1, "nodes_to_invert": reached,
                    "forward_solutions": reached * 71280}


def test_field_cost_at_the_default_steps(k):
    cost = k.field_cost(np.full((22, 2), 5.0), fault_rows(k, 22), [5.0, 5.0], [1.0, 1.0],
                        [1, 1], [1.0, 1.0])
    assert cost == {"nodes": 1, "nodes_to_invert": 1, "forward_solutions": 22 * 71280}


def test_forward_solutions_beyond_two_to_the_sixty_four_are_exact(k):
    # Three faults reach each of three nodes.
    args = dict(positions=np.zeros((3, 1)), faults=fault_rows(k, 3), origin=[-0.5],
                spacing=[0.5], counts=[3], bandwidth=[1.0], min_support=0.0)
    # A candidate count that saturates at 2^64 - 1.
    cost = k.field_cost(**args, angle_step_degrees=1e-7)
    assert cost["forward_solutions"] == 9 * (2**64 - 1)
    assert type(cost["forward_solutions"]) is int
    candidates = k.inversion_candidate_count(0.005, 0.001)
    assert 9 * candidates < 2**64
    cost = k.field_cost(**args, angle_step_degrees=0.005, phi_step=0.001)
    assert cost["forward_solutions"] == 9 * candidates
    # 400 faults at three nodes: each term is below 2^64, their sum is not.
    many = dict(args, positions=np.zeros((400, 1)), faults=fault_rows(k, 400))
    cost = k.field_cost(**many, angle_step_degrees=0.005, phi_step=0.001)
    assert cost["forward_solutions"] == 1200 * candidates > 2**64


THREADS_CODE = """
import hashlib
import numpy as np
import _vorel
from helpers import clustered

k = _vorel.kernels
digest = hashlib.sha256()
for d, kernel in ((1, "gaussian"), (2, "quartic"), (3, "truncated_gaussian")):
    positions, faults = clustered(k, 60, d, seed=d)
    args = (positions, faults, [0.0] * d, [1.5] * d, [9, 6, 4][:d], [3.0] * d)
    field, stats = k.stress_field(*args, kernel=kernel, truncation=1.5, min_support=3.0,
                                  angle_step_degrees=30.0, phi_step=0.25)
    for v in field.values():
        digest.update(v.tobytes())
    digest.update(repr(stats).encode())
    cost = k.field_cost(*args, kernel=kernel, truncation=1.5, min_support=3.0)
    digest.update(repr(cost).encode())
print(digest.hexdigest())
"""


def test_the_same_bits_for_any_number_of_threads():
    one = run_parallel_python(THREADS_CODE, threads=1)
    assert run_parallel_python(THREADS_CODE, threads=4) == one


def test_several_python_threads_at_once(k):
    inputs = [clustered(k, 60, 2, seed=s) for s in range(4)]
    grid = ([0.0, 0.0], [1.5, 1.5], [7, 7], [3.0, 3.0])

    def run(i):
        field, stats = k.stress_field(*inputs[i], *grid, min_support=3.0, **COARSE)
        return [bits(v) if v.dtype == np.float64 else v.tolist() for v in field.values()], stats

    expected = [run(i) for i in range(4)]
    results = run_in_threads(run, 4)
    assert results == expected
