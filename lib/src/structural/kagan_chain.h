// The pieces of the Kagan chain that structural/rotation.cpp shares with its lane code
// (structural/kagan_lanes.inc): the thresholds of the chain, the right-hand factors of a row,
// the full chain, the screen's margin and its proof, and the orientations of a catalogue as
// columns. Internal to those two files.
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "algebra/quaternion.h"
#include "structural/focal_mechanism.h"
#include "support/expected.h"

namespace vorel::structural::kagan {

using algebra::Quaternion;

// The thresholds of the chain, which the screen applies as the scalar code does: a quaternion
// is too small for a Kagan angle when its squared norm is below kTooSmallSquaredNorm; the turn
// of a quaternion is refused when its norm, or that of (w, v) once it is made unit, is below
// kSmallestNormalisable, and has no axis when its vector part is shorter than kShortestAxis.
inline constexpr double kTooSmallSquaredNorm = 1e-12;
inline constexpr double kSmallestNormalisable = 1e-6;
inline constexpr double kShortestAxis = 1e-6;

// The smallest of the four turns between two double couples is at most 120 degrees, reached
// when one mechanism's T, P and B lie along the other's P, B and T. At that maximum the rounding
// of the quaternion products can leave it one unit in the last place above, which is brought
// back; every other angle, and NaN, passes unchanged.
inline constexpr double kLargestKaganAngle = 120.0;

// The symmetries of a double couple in its own frame, in candidate order: the half-turns about
// T, P and B, then none.
inline constexpr Quaternion kSymmetries[4] = {
    {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {1, 0, 0, 0}};

// The right-hand factors s q1^-1 of the four candidates q2 s q1^-1 that carry the mechanism of
// orientation q1 onto that of orientation q2. They depend on q1 alone, so a row of the Kagan
// matrix makes them once.
using Factors = std::array<Quaternion, 4>;

inline bool too_small(Quaternion q) noexcept {  // NaN passes
  return q.squared_norm() < kTooSmallSquaredNorm;
}

inline Factors factors_of(Quaternion q1) noexcept {
  const Quaternion inverse = q1.inverse();
  Factors factors;
  for (std::size_t k = 0; k < 4; ++k) factors[k] = Quaternion::multiply(kSymmetries[k], inverse);
  return factors;
}

// The Kagan angle between the mechanisms of orientations q1 (through its factors) and q2, by
// the full chain: every candidate normalised and taken through acos, each the short way round,
// the first of the smallest. The screened paths return its bits and fall back on it whenever
// the screen cannot decide. REQUIRES: q2 not too small.
support::Expected<double, FocalMechanismError> smallest_turn_full(const Factors& factors,
                                                                  Quaternion q2) noexcept;

// The screen.
//
// Write g for q1^-1 as computed, u = 2^-53 and g4 = 4u / (1 - 4u). Each factor s g is g with
// its components permuted and some negated (for a finite g, products by 0 and 1 and sums with
// zeros are exact; a g that is not finite makes every scalar part below NaN). So the exact
// products q2 (s_k g) all have the norm P = |q2| |g|, and their scalar parts are, up to sign,
// the four components of g q2 (Re(a b) = Re(b a)): their squares add up to P^2, and the
// largest is at least P / 2 in absolute value. Each component of the computed candidate c_k
// is a sum of four products whose absolute values add up to at most P (Cauchy-Schwarz), so it
// is off by at most g4 P: |c_k| = P (1 +- 2 g4), and M, the largest |w_k| of the computed
// scalar parts, is at least 0.49 P.
//
// The full chain takes c_k to the ratio r_k = w' / m before acos. Following its operations one
// by one (each rounding by at most u, the sum of squares by at most g4), |r_k| is |w_k| / |c_k|
// up to a relative 16u, so |r_k| = (|w_k| / P)(1 +- E) with E = 25u < 3e-15.
//
// Candidate k is screened out when |w_k| < fl(M - fl(M t)), t = kScreenMargin = 1e-9, which is
// at most M (1 - t + 2u). Then, j being the candidate with |w_j| = M,
//   |r_j| - |r_k| >= (M / P)(t - 2u - 2E) >= 0.49 (t - 1e-14) > 4.8e-10,
// and, as |r_j| <= 1 + 2E, |r_k| < 1 - 4.7e-10: the clamp leaves r_k alone and cannot close
// the gap (it brings r_j down to 1 at the most). The vector part of k then has v > 3e-5, so
// its angle comes from acos, not from the v < 1e-6 rule. With A(x) = 2 acos(x) 180 / pi, which
// falls at a slope of at least 360 / pi > 114 per unit of x, the short-way angle of a
// candidate is A(|r|) up to e = 2e-10 degrees: the rounding of h kRadToDeg and of kRadToDeg
// itself, and any libm whose acos is within 1e-12 of the truth; 360 - angle is exact
// (Sterbenz), and A(-x) = 360 - A(x), so the short way turns the error of a negative ratio into
// that of its absolute value. So angle_k - angle_j >= 114 x 4.7e-10 - 2e > 5e-8 > 0 (and
// angle_j may be brought down to 0 by the v < 1e-6 rule, which widens the gap): the key of k
// is strictly larger than that of j, and k is neither the smallest turn nor, with equal keys,
// the first of them. The survivor's angle is then the full chain's, from the same operations.
//
// The screen decides only when exactly one candidate survives it, which needs all four |w_k|
// to be numbers (a NaN survives every comparison, and so do all four when M is NaN or
// infinite); that candidate is the largest. It also requires the survivor's squared norm to lie
// in [1e-10, 1e100], so that P lies in [0.99e-5, 1.01e50]: no product overflows or loses more
// than 2^-1074 to underflow (negligible beside u P), and every skipped candidate would have
// passed the full chain's refusals (its n >= 0.98e-5 and its m = 1 up to 9u, both >= 1e-6). And
// it requires the second orientation not to be too small, like the full chain. In every other
// case (near-ties, NaN mechanisms, degenerate quaternions) the full chain runs on all four
// candidates, so those give exactly what it gives.
inline constexpr double kScreenMargin = 1e-9;

// What the screen is given in place of an orientation too small for the full chain: NaN, which
// it leaves to the full chain.
inline Quaternion screenable(Quaternion q) noexcept {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  return too_small(q) ? Quaternion{kNaN, kNaN, kNaN, kNaN} : q;
}

// Pairs go through the screen a block of kBlock at a time.
inline constexpr std::size_t kBlock = 16;

// The orientations of a catalogue as four columns (too small ones as NaN), padded with kBlock
// identity quaternions so that a block may run past the end.
struct OrientationColumns {
  std::vector<double> w, x, y, z;

  explicit OrientationColumns(std::span<const Quaternion> qs)
      : w(qs.size() + kBlock, 1.0),
        x(qs.size() + kBlock, 0.0),
        y(qs.size() + kBlock, 0.0),
        z(qs.size() + kBlock, 0.0) {
    for (std::size_t i = 0; i < qs.size(); ++i) {
      const Quaternion q = screenable(qs[i]);
      w[i] = q.w;
      x[i] = q.x;
      y[i] = q.y;
      z[i] = q.z;
    }
  }
};

}  // namespace vorel::structural::kagan
