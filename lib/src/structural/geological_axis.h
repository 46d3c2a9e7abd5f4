// A line in space as (trend, plunge) in degrees: trend clockwise from North, plunge below the
// horizontal (downward positive). No range is enforced: a negative plunge is an upward line.
#pragma once

#include <cmath>

#include "algebra/angles.h"
#include "algebra/vector3.h"
#include "support/check.h"

#define VOREL_LANES_FILE "structural/axis_lanes.inc"
#define VOREL_LANES_WITH_ONE
#include "algebra/each_width.inc"

namespace vorel::structural {

struct GeologicalAxis {
  double trend = 0.0;
  double plunge = 0.0;

  // The unit vector (cos p sin t, cos p cos t, -sin p). A horizontal axis has Up = -0.0.
  algebra::Vector3 as_versor() const {
    const double t = trend * algebra::kDegToRad;
    const double p = plunge * algebra::kDegToRad;
    return support::expect(
        algebra::normalize(axis_lanes::one::direction<algebra::Vector3>(std::sin(t), std::cos(t),
                                                                        std::sin(p), std::cos(p))),
        "sin^2 + cos^2 = 1: never the zero vector, whatever trend and plunge are");
  }

  // The axis of a unit vector, taken as it is (no normalisation, no folding to the lower
  // hemisphere). The trend lies in [0, 360): a trend that rounds to 360 becomes 0. The plunge
  // is asin of the negated Up component clamped to [-1, 1].
  static GeologicalAxis from_versor(algebra::Vector3 v) noexcept {
    double trend = std::atan2(v.x, v.y) * algebra::kRadToDeg;
    if (trend < 0.0) trend += 360.0;
    if (trend >= 360.0) trend = 0.0;
    return {trend, std::asin(algebra::clamp_cosine(-v.z)) * algebra::kRadToDeg};
  }
};

}  // namespace vorel::structural
