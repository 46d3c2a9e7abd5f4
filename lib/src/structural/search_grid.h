// The grid of candidate tensors that the inversion searches, enumerated in one place: the loops
// over the S1 plunge and trend, the roll of S3 about S1 and phi, with the tolerances of their
// ends, and the closed-form count of their candidates.
//
// S1 plunges from 0 to 90 and trends from 0 to 360 in steps of the angle step, S3 rolls about
// S1 over half a turn in the same step, and phi runs from 0 to 1 in the phi step. Every loop
// variable is a running sum (the previous value plus the step), so round-off accumulates as it
// does in the loops below, and the ends carry a tolerance of 1e-9 for it.
#pragma once

#include <cmath>
#include <cstdint>

#include "algebra/angles.h"
#include "algebra/vector3.h"
#include "structural/geological_axis.h"

namespace vorel::structural::inversion {

// The ends of the loops. Trends and rolls run while below kTrendEnd and kRollEnd, a plunge at
// or beyond kLastPlunge is the last one, the next plunge is taken while at most kPlungeEnd, and
// phi values run while at most kPhiEnd: a whole bound less or more 1e-9, written as the doubles
// the loops compare with.
inline constexpr double kTrendEnd = 359.999999999;
inline constexpr double kRollEnd = 179.999999999;
inline constexpr double kLastPlunge = 89.999999999;
inline constexpr double kPlungeEnd = 90.000000001;
inline constexpr double kPhiEnd = 1.000000001;

// The roll of S3 is measured from the horizontal reference for an S1 steeper than kSteepPlunge
// (in absolute value), from the vertical one otherwise: the unit vectors of the axes (90, 0)
// and (0, 90) as GeologicalAxis::as_versor makes them (6.123233995736766e-17 is cos 90 degrees
// in doubles).
inline constexpr double kSteepPlunge = 89.0;
inline constexpr algebra::Vector3 kHorizontalReference{1.0, 6.123233995736766e-17, -0.0};
inline constexpr algebra::Vector3 kVerticalReference{0.0, 6.123233995736766e-17, -1.0};

// Calls visit(s1, s3) for every orientation of the grid of this angle step, in enumeration
// order: plunges outermost, then trends, then rolls. S3 is the unit vector at the roll from
// the reference's direction across S1, taken as an axis with GeologicalAxis::from_versor. The
// step must be positive and finite.
template <class Visit>
void for_each_orientation(double angle_step_degrees, Visit&& visit) {
  const double a = angle_step_degrees;
  double plunge = 0.0;
  for (;;) {
    const algebra::Vector3 reference =
        std::fabs(plunge) > kSteepPlunge ? kHorizontalReference : kVerticalReference;
    double trend = 0.0;
    do {
      const GeologicalAxis s1{trend, plunge};
      const algebra::Vector3 s1_versor = s1.as_versor();
      const algebra::Vector3 w = algebra::cross(s1_versor, reference);
      const double w_norm = algebra::norm(w);
      if (!(w_norm < algebra::kZeroVectorNorm)) {  // never parallel for finite angles
        const algebra::Vector3 u1 = w / w_norm;
        const algebra::Vector3 u2 = algebra::cross(s1_versor, u1);
        double roll = 0.0;
        do {
          const double e = roll * algebra::kDegToRad;
          const algebra::Vector3 v = std::cos(e) * u1 + std::sin(e) * u2;
          const double v_norm = algebra::norm(v);
          if (!(v_norm < algebra::kZeroVectorNorm)) {  // never zero for finite angles
            visit(s1, GeologicalAxis::from_versor(v / v_norm));
          }
          roll = roll + a;
        } while (roll < kRollEnd);
      }
      trend = trend + a;
    } while (trend < kTrendEnd);
    if (plunge >= kLastPlunge) break;
    const double next = plunge + a;
    if (!(next <= kPlungeEnd)) break;
    plunge = next;
  }
}

// Calls visit(phi) for every phi value of the grid of this step, in order: the running sum
// from 0, the last value brought down to 1 where the sum passed it within the tolerance. The
// step must be positive and finite.
template <class Visit>
void for_each_phi(double phi_step, Visit&& visit) {
  double phi = 0.0;
  do {
    visit(1.0 < phi ? 1.0 : phi);  // min(phi, 1)
    phi = phi + phi_step;
  } while (phi <= kPhiEnd);
}

// ceil(360 / a) x (floor(90 / a) + 1) x ceil(180 / a) x (floor(1 / f) + 1): the number of
// candidates of a grid, without the loops' tolerances (so it can differ from a search's
// candidates_tried when a step comes within 1e-9 of a divisor of 90, 180, 360 or 1). Each factor
// converts to an unsigned integer with saturation (NaN and negatives give 0), and the sums and
// products saturate at 2^64 - 1 instead of wrapping.
std::uint64_t candidate_count(double angle_step_degrees, double phi_step) noexcept;

// The most candidates a caller should let one search try: beyond this a search runs for days,
// and a step below the rounding unit of its running sum would never end.
inline constexpr std::uint64_t kMaxSearchCandidates = std::uint64_t{1} << 32;

}  // namespace vorel::structural::inversion
