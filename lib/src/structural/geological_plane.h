// Planes as (dip direction, dip) in degrees, and the unbounded plane through a point.
#pragma once

#include <cmath>
#include <optional>

#include "algebra/angles.h"
#include "algebra/vector3.h"
#include "geometry/point.h"
#include "support/check.h"

namespace vorel::structural {

// The dip direction of a right-hand-rule strike: fmod(strike + 90, 360), plus 360 when that is
// negative. 360 is not folded to 0: a tiny negative remainder plus 360 rounds to 360.
inline double strike_to_dip_direction(double strike) noexcept {
  double r = std::fmod(strike + 90.0, 360.0);
  if (r < 0.0) r += 360.0;
  return r;
}

// An unbounded plane: a point on it and its unit normal (upward for dips from 0 to 90).
struct Plane {
  geometry::Point<3> point;
  algebra::Vector3 normal;
};

struct GeologicalPlane {
  double dip_dir = 0.0;    // degrees clockwise from North of the steepest descent
  double dip_angle = 0.0;  // degrees from the horizontal

  // The normal (sin d sin dd, sin d cos dd, cos d): unit up to rounding and not normalised
  // again; it points up for dips from 0 to 90 and down beyond.
  algebra::Vector3 normal() const noexcept {
    const double dd = dip_dir * algebra::kDegToRad;
    const double d = dip_angle * algebra::kDegToRad;
    const double sin_d = std::sin(d);
    return {sin_d * std::sin(dd), sin_d * std::cos(dd), std::cos(d)};
  }

  // The right-hand-rule strike: fmod(dd - 90, 360), plus 360 when negative.
  double strike() const noexcept {
    double r = std::fmod(dip_dir + (-90.0), 360.0);
    if (r < 0.0) r += 360.0;
    return r;
  }

  // The unit slip vector of the hanging wall for a rake in the Aki and Richards convention
  // (0 along strike, 90 up-dip, -90 down-dip).
  algebra::Vector3 rake_to_versor(double rake) const {
    const double s = strike() * algebra::kDegToRad;
    const double r = rake * algebra::kDegToRad;
    const double d = dip_angle * algebra::kDegToRad;
    const double sin_r = std::sin(r), cos_r = std::cos(r);
    const double sin_s = std::sin(s), cos_s = std::cos(s);
    const double cos_d_sin_r = std::cos(d) * sin_r;
    return support::expect(
        algebra::normalize({cos_r * sin_s - cos_d_sin_r * cos_s,
                            cos_d_sin_r * sin_s + cos_r * cos_s, sin_r * std::sin(d)}),
        "a unit vector for any strike, dip and rake, by construction");
  }

  // The plane through `point`, or nothing when the normal has no direction (which finite
  // angles never give; NaN angles give a NaN normal, which passes).
  std::optional<Plane> to_plane(const geometry::Point<3>& point) const noexcept {
    const auto unit = algebra::normalize(normal());
    if (!unit) return std::nullopt;
    return Plane{point, *unit};
  }
};

}  // namespace vorel::structural
