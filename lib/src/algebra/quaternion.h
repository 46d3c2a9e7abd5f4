// Rotations as Hamilton quaternions (scalar first), and their 3x3 rotation matrices.
//
// Every sum below is evaluated in the order written in its comment, so a quaternion has the
// same bits wherever it is computed:
//   squared norm   ((x x + y y) + z z) + w w
//   product a b    w = ((aw bw - ax bx) - ay by) - az bz
//                  x = ((aw bx + ax bw) + ay bz) - az by
//                  y = ((aw by - ax bz) + ay bw) + az bx
//                  z = ((aw bz + ax by) - ay bx) + az bw
#pragma once

#include <array>
#include <optional>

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

  constexpr double squared_norm() const noexcept { return ((x * x + y * y) + z * z) + w * w; }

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
    return {((a.w * b.w - a.x * b.x) - a.y * b.y) - a.z * b.z,
            ((a.w * b.x + a.x * b.w) + a.y * b.z) - a.z * b.y,
            ((a.w * b.y - a.x * b.z) + a.y * b.w) + a.z * b.x,
            ((a.w * b.z + a.x * b.y) - a.y * b.x) + a.z * b.w};
  }

  // The conjugate divided by the squared norm. REQUIRES: a squared norm that is not zero
  // (callers refuse one below 1e-12 first).
  constexpr Quaternion inverse() const noexcept {
    const double s = squared_norm();
    return {w / s, -x / s, -y / s, -z / s};
  }
};

}  // namespace vorel::algebra
