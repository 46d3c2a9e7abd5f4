// Rotations as Hamilton quaternions (scalar first), and their 3x3 rotation matrices.
//
// Every sum below is evaluated in the order written in its comment, so a quaternion has the
// same bits wherever it is computed:
//   squared norm   ((x x + y y) + z z) + w w
//   product a b    w = ((aw bw - ax bx) - ay by) - az bz
//                  x = ((aw bx + ax bw) + ay bz) - az by
//                  y = ((aw by - ax bz) + ay bw) + az bx
//                  z = ((aw bz + ax by) - ay bx) + az bw
// The formulas themselves are written once for every lane width, in
// algebra/quaternion_lanes.inc; the members below are their one-lane case.
#pragma once

#include <array>
#include <optional>

#include "algebra/lanes.h"

#define VOREL_LANES_FILE "algebra/quaternion_lanes.inc"
#define VOREL_LANES_WITH_ONE
#include "algebra/each_width.inc"

namespace vorel::algebra {

// Nine elements, row-major (element (r, c) at 3 r + c), acting on column vectors of the
// (East, North, Up) frame.
using RotationMatrix = std::array<double, 9>;

struct Quaternion {
  double w = 1.0;
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  friend constexpr bool operator==(Quaternion, Quaternion) = default;

  constexpr double squared_norm() const noexcept { return lanes::one::squared_norm(*this); }

  // The active rotation of the quaternion divided by its norm: it turns a vector right-handed
  // about (x, y, z) by twice the angle whose cosine is w. Nothing when the norm is below 1e-6
  // (strictly, so a NaN norm gives a NaN matrix).
  std::optional<RotationMatrix> to_rotation_matrix() const noexcept;

  // The quaternion of a rotation matrix, built around its largest component. No sign is fixed
  // (w may come out negative) and nothing is renormalised: the result has unit norm only as
  // far as `m` is a rotation.
  static Quaternion from_rotation_matrix(const RotationMatrix& m) noexcept;

  // The Hamilton product a b: the rotation b followed by the rotation a.
  static constexpr Quaternion multiply(Quaternion a, Quaternion b) noexcept {
    return lanes::one::multiply(a, b);
  }

  // The conjugate divided by the squared norm. REQUIRES: a squared norm that is not zero
  // (callers refuse one below 1e-12 first).
  constexpr Quaternion inverse() const noexcept { return lanes::one::inverse(*this); }
};

}  // namespace vorel::algebra
