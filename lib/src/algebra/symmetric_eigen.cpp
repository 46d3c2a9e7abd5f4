/*
 * Diagonalises a symmetric 3x3 matrix with Jacobi rotations: each pass zeroes the largest
 * off-diagonal element of a working copy and applies the same rotation to the columns of v, which
 * starts as the identity and accumulates the eigenvectors. The diagonal is then sorted decreasing,
 * with the columns of v swapped alongside.
 */
#include "algebra/symmetric_eigen.h"

#include <cmath>
#include <utility>

namespace vorel::algebra {
namespace {

constexpr int kMaxRotations = 50;
constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52

void swap_columns(std::array<double, 9>& v, int a, int b) noexcept {
  for (int row = 0; row < 3; ++row) std::swap(v[3 * row + a], v[3 * row + b]);
}

}  // namespace

Eigen symmetric_eigen(const std::array<double, 9>& m) noexcept {
  // a[r][c] at a[3r + c]; the lower triangle mirrors the upper one.
  std::array<double, 9> a = m;
  a[3] = a[1];
  a[6] = a[2];
  a[7] = a[5];
  std::array<double, 9> v = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const auto at = [&a](int r, int c) -> double& { return a[3 * r + c]; };

  for (int rotation = 0; rotation < kMaxRotations; ++rotation) {
    const double a01 = std::fabs(a[1]), a02 = std::fabs(a[2]), a12 = std::fabs(a[5]);
    const double m1 = a02 > a01 ? a02 : a01;
    const double mx = a12 > m1 ? a12 : m1;
    if (mx == 0.0) break;
    // Negligible against the diagonal: for diagonal magnitudes summing to 6, anything up to about
    // 1.3e-15 stops the loop.
    if (mx <= ((std::fabs(a[0]) + std::fabs(a[4])) + std::fabs(a[8])) * kEpsilon) break;

    // Strict comparisons: ties go to the later choice, (0, 1) last.
    int p = 0, q = 1;
    if (a12 > m1) {
      p = 1;
      q = 2;
    } else if (a02 > a01) {
      p = 0;
      q = 2;
    }
    // The third index, the one the rotation leaves on the diagonal: (0, 2) gives k = 1.
    const int k = 3 - p - q;

    const double apq = at(p, q);
    const double theta = (at(q, q) - at(p, p)) / (apq + apq);
    const double sgn = std::isnan(theta) ? theta : (std::signbit(theta) ? -1.0 : 1.0);
    // The smaller-magnitude root of t^2 + 2 theta t = 1, so |t| <= 1; equal diagonal entries give
    // theta = 0, t = 1 and c = s = 1/sqrt(2).
    const double t = sgn / (std::sqrt(theta * theta + 1.0) + std::fabs(theta));
    const double c = 1.0 / std::sqrt(t * t + 1.0);
    const double s = t * c;

    const double app = at(p, p), aqq = at(q, q);
    const double h = ((s + s) * c) * apq;
    at(p, p) = (app * c * c - h) + aqq * s * s;
    at(q, q) = (s * s * app + h) + c * c * aqq;
    at(p, q) = 0.0;
    at(q, p) = 0.0;

    const double akp = at(k, p), akq = at(k, q);
    at(k, p) = c * akp - s * akq;
    at(p, k) = at(k, p);
    at(k, q) = akp * s + akq * c;
    at(q, k) = at(k, q);

    for (int row = 0; row < 3; ++row) {
      const double vip = v[3 * row + p], viq = v[3 * row + q];
      v[3 * row + p] = c * vip - s * viq;
      v[3 * row + q] = vip * s + viq * c;
    }
  }

  std::array<double, 3> d = {a[0], a[4], a[8]};
  int i = d[1] > d[0] ? 1 : 0;
  if (d[2] > (d[1] > d[0] ? d[1] : d[0])) i = 2;
  if (i != 0) {
    std::swap(d[0], d[i]);
    swap_columns(v, 0, i);
  }
  // With the largest now first, one strict comparison orders the last two.
  if (d[2] > d[1]) {
    std::swap(d[1], d[2]);
    swap_columns(v, 1, 2);
  }
  return Eigen{d, v};
}

}  // namespace vorel::algebra
