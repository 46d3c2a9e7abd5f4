"""Recover a stress tensor from the faults it made.

Sixty faults of random attitude slip as a known reduced stress tensor predicts (the forward
Wallace-Bott solution, solve_stress), with 5 degrees of noise on each rake and the sense of
movement unknown on a fifth of them. invert_stress then searches the default grid of 71 280
candidate tensors for the one that explains them best, and the script prints the true and the
recovered tensor side by side.

    python examples/stress_inversion.py
"""

import math

import numpy as np
from _vorel import kernels as k

TRUE_S1 = (163.0, 67.0)  # trend, plunge in degrees: a steep S1, normal faulting
TRUE_S3 = (73.0, 0.0)    # horizontal, perpendicular to S1
TRUE_PHI = 0.35
NOISE_DEGREES = 5.0


def lower_hemisphere(axis):
    """The same line pointing down, for display."""
    trend, plunge = axis
    return ((trend + 180.0) % 360.0, -plunge) if plunge < 0 else (trend % 360.0, plunge)


def versor(axis):
    """The unit vector (East, North, Up) of a line given as (trend, plunge)."""
    t, p = math.radians(axis[0]), math.radians(axis[1])
    return np.array([math.cos(p) * math.sin(t), math.cos(p) * math.cos(t), -math.sin(p)])


def axis_of(v):
    return (math.degrees(math.atan2(v[0], v[1])) % 360.0, math.degrees(math.asin(-v[2])))


def angle_between(a, b):
    """Degrees between two lines given as (trend, plunge)."""
    return math.degrees(math.acos(min(1.0, abs(float(versor(a) @ versor(b))))))


def synthetic_faults(n, rng):
    """Rows of strike, dip, slickenline trend and plunge, and their senses."""
    rows = []
    while len(rows) < n:
        strike, dip = rng.uniform(0.0, 360.0), rng.uniform(30.0, 80.0)
        slip = k.solve_stress(*TRUE_S1, *TRUE_S3, TRUE_PHI, strike, dip)
        if not slip["is_valid"]:  # a plane normal to a principal axis has no slip
            continue
        rake = slip["theoretical_rake"] + rng.normal(0.0, NOISE_DEGREES)
        rows.append((strike, dip, *k.rake_to_slickenline(strike, dip, rake)))
    senses = rng.uniform(size=n) > 0.2
    return np.array(rows), senses


def main():
    rng = np.random.default_rng(7)
    faults, senses = synthetic_faults(60, rng)
    result = k.invert_stress(faults, senses)
    best = result["best"]
    truth = k.score_stress(*TRUE_S1, *TRUE_S3, TRUE_PHI, faults, senses)

    print(f"{len(faults)} faults, {NOISE_DEGREES:g} degrees of noise on the rakes; "
          f"{result['candidates_tried']} candidate tensors tried, "
          f"{result['candidates_scored']} scored\n")
    print(f"{'trend/plunge':18}{'true':>16}{'recovered':>16}{'apart':>10}")
    s2 = np.cross(versor(TRUE_S3), versor(TRUE_S1))
    true_s2 = lower_hemisphere(axis_of(s2 / np.linalg.norm(s2)))
    for name, true_axis in (("S1", TRUE_S1), ("S2", true_s2), ("S3", TRUE_S3)):
        found = lower_hemisphere(best[name.lower()])
        print(f"{name:18}{true_axis[0]:9.1f}/{true_axis[1]:5.1f}{found[0]:10.1f}/{found[1]:5.1f}"
              f"{angle_between(true_axis, found):9.1f}°")
    print(f"{'phi':18}{TRUE_PHI:16.2f}{best['phi']:16.2f}")
    print(f"{'mean misfit':18}{truth['mean_misfit_degrees']:15.2f}°"
          f"{best['mean_misfit_degrees']:15.2f}°")
    print("\nrunners-up (mean misfit, S1 apart from the best):")
    for r in result["runners_up"]:
        away = angle_between(r["s1"], best["s1"])
        print(f"  {r['mean_misfit_degrees']:6.2f}°  S1 {away:5.1f}° away, phi {r['phi']:.2f}")
    print("\nThe grid steps by 10 degrees and by 0.1 in phi, so the best candidate is the grid's")
    print("nearest fit; a finer grid (angle_step_degrees, phi_step) closes in on the truth.")


if __name__ == "__main__":
    main()
