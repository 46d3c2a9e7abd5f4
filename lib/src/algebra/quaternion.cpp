#include "algebra/quaternion.h"

#include <cmath>

namespace vorel::algebra {

std::optional<RotationMatrix> Quaternion::to_rotation_matrix() const noexcept {
  const double n = std::sqrt(squared_norm());
  if (n < 1e-6) return std::nullopt;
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
  const double m00 = m[0], m01 = m[1], m02 = m[2];
  const double m10 = m[3], m11 = m[4], m12 = m[5];
  const double m20 = m[6], m21 = m[7], m22 = m[8];
  // 0.5 sqrt(max(0, a)); a NaN argument counts as 0.
  const auto half_root = [](double a) { return 0.5 * std::sqrt(a > 0.0 ? a : 0.0); };
  const double w = half_root(((1.0 + m00) + m11) + m22);
  const double x = half_root(((1.0 + m00) - m11) - m22);
  const double y = half_root(((1.0 - m00) + m11) - m22);
  const double z = half_root(((1.0 - m00) - m11) + m22);
  // The first component that is larger than the mean of the other three is kept and the others
  // come from off-diagonal sums divided by it, so the division is well conditioned. The
  // comparisons are strict, so NaN falls through to the last case.
  if (3.0 * w > (x + y) + z) {
    return {w, (m21 - m12) * 0.25 / w, (m02 - m20) * 0.25 / w, (m10 - m01) * 0.25 / w};
  }
  if (3.0 * x > (w + y) + z) {
    return {(m21 - m12) * 0.25 / x, x, (m01 + m10) * 0.25 / x, (m02 + m20) * 0.25 / x};
  }
  if (3.0 * y > (w + x) + z) {
    return {(m02 - m20) * 0.25 / y, (m01 + m10) * 0.25 / y, y, (m12 + m21) * 0.25 / y};
  }
  return {(m10 - m01) * 0.25 / z, (m02 + m20) * 0.25 / z, (m12 + m21) * 0.25 / z, z};
}

}  // namespace vorel::algebra
