/*
 * Converts between Hamilton quaternions and row-major rotation matrices: to_rotation_matrix scales
 * the quaternion to unit norm before building the matrix, and from_rotation_matrix passes the
 * matrix to the shared one-lane formula.
 */
#include "algebra/quaternion.h"

#include <cmath>

namespace vorel::algebra {

std::optional<RotationMatrix> Quaternion::to_rotation_matrix() const noexcept {
  const double n = std::sqrt(squared_norm());
  if (n < 1e-6) return std::nullopt;
  // Scaling first makes any positive multiple give the same matrix: (2, 0, 0, 0) has n = 2 and
  // yields the identity.
  const double qw = w / n, qx = x / n, qy = y / n, qz = z / n;
  // Each off-diagonal element is its bracket, doubled.
  return RotationMatrix{((qw * qw + qx * qx) - qy * qy) - qz * qz,
                        2.0 * (qx * qy - qw * qz),
                        2.0 * (qx * qz + qw * qy),
                        2.0 * (qx * qy + qw * qz),
                        ((qw * qw - qx * qx) + qy * qy) - qz * qz,
                        2.0 * (qy * qz - qw * qx),
                        2.0 * (qx * qz - qw * qy),
                        2.0 * (qy * qz + qw * qx),
                        ((qw * qw - qx * qx) - qy * qy) + qz * qz};
}

Quaternion Quaternion::from_rotation_matrix(const RotationMatrix& m) noexcept {
  return lanes::one::from_rotation_matrix<Quaternion>(m);
}

}  // namespace vorel::algebra
