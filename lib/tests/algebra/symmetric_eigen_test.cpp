/*
 * Tests symmetric_eigen on 3x3 row-major matrices: the values come back in descending order, and
 * the eigenvectors are the columns of the vector matrix in the same order. Diagonal input is only
 * reordered, and a single off-diagonal pair is resolved exactly. Zero input gives the identity,
 * and only the upper triangle is read. Random symmetric matrices are rebuilt from the
 * decomposition with orthonormal vectors, and NaN input ends without an error.
 */
#include "algebra/symmetric_eigen.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>

namespace vorel::algebra {
namespace {

using Matrix = std::array<double, 9>;

// Column k of the vector matrix.
std::array<double, 3> column(const Eigen& e, int k) {
  // The vector matrix is row-major, so column k takes elements k, 3 + k and 6 + k; k = 1 gives
  // indices 1, 4 and 7.
  return {e.vectors[k], e.vectors[3 + k], e.vectors[6 + k]};
}

TEST(SymmetricEigen, DiagonalMatrixIsOnlySorted) {
  const Eigen e = symmetric_eigen({1, 0, 0, 0, 3, 0, 0, 0, 2});
  EXPECT_EQ(e.values, (std::array<double, 3>{3, 2, 1}));
  EXPECT_EQ(column(e, 0), (std::array<double, 3>{0, 1, 0}));
  EXPECT_EQ(column(e, 1), (std::array<double, 3>{0, 0, 1}));
  EXPECT_EQ(column(e, 2), (std::array<double, 3>{1, 0, 0}));
}

TEST(SymmetricEigen, OneRotation) {
  const Eigen e = symmetric_eigen({2, 1, 0, 1, 2, 0, 0, 0, 0});
  EXPECT_NEAR(e.values[0], 3.0, 1e-15);
  EXPECT_NEAR(e.values[1], 1.0, 1e-15);
  EXPECT_EQ(e.values[2], 0.0);
  const double h = 0.7071067811865475;
  EXPECT_EQ(column(e, 0), (std::array<double, 3>{h, h, 0}));
  EXPECT_EQ(column(e, 1), (std::array<double, 3>{h, -h, 0}));
  EXPECT_EQ(column(e, 2), (std::array<double, 3>{0, 0, 1}));
}

TEST(SymmetricEigen, ZeroMatrixAndLowerTriangle) {
  const Eigen zero = symmetric_eigen({});
  EXPECT_EQ(zero.values, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(zero.vectors, (Matrix{1, 0, 0, 0, 1, 0, 0, 0, 1}));

  // Only the upper triangle is read.
  const Matrix upper = {4, 1, -2, 0, 3, 0.5, 0, 0, -1};
  // The lower triangle holds values, 1e300 among them, that would change every result if it were
  // read.
  const Matrix garbage = {4, 1, -2, 99, 3, 0.5, -7, 1e300, -1};
  const Eigen a = symmetric_eigen(upper), b = symmetric_eigen(garbage);
  EXPECT_EQ(a.values, b.values);
  EXPECT_EQ(a.vectors, b.vectors);
}

TEST(SymmetricEigen, DecomposesRandomSymmetricMatrices) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> value(-10.0, 10.0);
  for (int trial = 0; trial < 200; ++trial) {
    Matrix m;
    for (double& x : m) x = value(random);
    // Mirroring the upper triangle into the lower makes m symmetric, so the rebuild below can be
    // compared with every element.
    m[3] = m[1];
    m[6] = m[2];
    m[7] = m[5];
    const Eigen e = symmetric_eigen(m);
    EXPECT_GE(e.values[0], e.values[1]);
    EXPECT_GE(e.values[1], e.values[2]);
    // V diag(values) V^T gives m back, and V is orthonormal.
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        double rebuilt = 0.0, identity = 0.0;
        for (int k = 0; k < 3; ++k) {
          // vectors[3 * r + k] is V(r, k), so this sum is element (r, c) of V diag(values) V^T.
          rebuilt += e.vectors[3 * r + k] * e.values[k] * e.vectors[3 * c + k];
          // This sum is element (r, c) of V^T V, which must be the identity.
          identity += e.vectors[3 * k + r] * e.vectors[3 * k + c];
        }
        EXPECT_NEAR(rebuilt, m[3 * r + c], 1e-12);
        EXPECT_NEAR(identity, r == c ? 1.0 : 0.0, 1e-14);
      }
    }
  }
}

TEST(SymmetricEigen, NaNRunsOutItsRotationsWithoutAnError) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Eigen e = symmetric_eigen({1, nan, 0, 0, 2, 0, 0, 0, 3});
  EXPECT_TRUE(std::isnan(e.values[0]) || std::isnan(e.values[1]) || std::isnan(e.values[2]));
}

}  // namespace
}  // namespace vorel::algebra
