// The attitude (dip direction, dip) of a plane given by a unit normal.
#pragma once

#include <cmath>

#include "algebra/angles.h"
#include "algebra/vector3.h"

namespace vorel::structural {

struct Attitude {
  double dip_dir;    // degrees clockwise from North, in [0, 360]
  double dip_angle;  // degrees, in [0, 90] for a unit normal
};

// The normal is first turned upward (East and North negated when Up is negative). The dip
// direction is atan2(East, North) in degrees, plus 360 when negative; it is not folded back to
// 0, so a tiny negative angle gives exactly 360 and a negative zero stays -0.0. The dip is
// acos(|Up|) in degrees, |Up| clamped to [-1, 1] first; a NaN normal (from coordinates so large
// that its products overflowed) gives a NaN dip, never a dip of 180.
inline Attitude attitude_of_normal(algebra::Vector3 n) noexcept {
  double east = n.x, north = n.y;
  if (n.z < 0.0) {
    east = -east;
    north = -north;
  }
  double dip_dir = std::atan2(east, north) * algebra::kRadToDeg;
  if (dip_dir < 0.0) dip_dir += 360.0;
  const double up = algebra::clamp_cosine(std::fabs(n.z));
  return {dip_dir, std::acos(up) * algebra::kRadToDeg};
}

}  // namespace vorel::structural
