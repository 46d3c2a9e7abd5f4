#include "algebra/quaternion.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vorel::algebra {
namespace {

constexpr RotationMatrix kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

void expect_near(const Quaternion& got, const Quaternion& want, double bound) {
  EXPECT_NEAR(got.w, want.w, bound);
  EXPECT_NEAR(got.x, want.x, bound);
  EXPECT_NEAR(got.y, want.y, bound);
  EXPECT_NEAR(got.z, want.z, bound);
}

TEST(Quaternion, ToRotationMatrixNormalisesFirst) {
  struct Case {
    Quaternion q;
    RotationMatrix m;
  };
  const Case cases[] = {
      {{1, 0, 0, 0}, kIdentity},
      {{0, 0, 0, 1}, {-1, 0, 0, 0, -1, 0, 0, 0, 1}},  // a half turn about Up
      {{2, 0, 0, 0}, kIdentity},                      // made unit first
      {{1e-6, 0, 0, 0}, kIdentity},                   // 1e-6 is not below the threshold
  };
  for (const Case& c : cases) {
    const auto m = c.q.to_rotation_matrix();
    ASSERT_TRUE(m) << c.q.w;
    EXPECT_EQ(*m, c.m) << c.q.w;
  }
  EXPECT_FALSE((Quaternion{9.9e-7, 0, 0, 0}.to_rotation_matrix()));
  EXPECT_FALSE((Quaternion{0, 0, 7e-7, 7e-7}.to_rotation_matrix()));  // norm 9.9e-7
  // A NaN norm is not below the threshold.
  const auto nan = Quaternion{std::nan(""), 0, 0, 0}.to_rotation_matrix();
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan((*nan)[0]));
}

TEST(Quaternion, ToRotationMatrixTurnsRightHanded) {
  // A quarter turn about Up takes East to North: column 0 is (0, 1, 0).
  const double h = std::sqrt(0.5);
  const auto m = Quaternion{h, 0, 0, h}.to_rotation_matrix();
  ASSERT_TRUE(m);
  EXPECT_NEAR((*m)[0], 0.0, 1e-15);
  EXPECT_NEAR((*m)[3], 1.0, 1e-15);
  EXPECT_NEAR((*m)[6], 0.0, 1e-15);
}

TEST(Quaternion, FromRotationMatrixPicksTheCaseOfTheLargeComponent) {
  struct Case {
    RotationMatrix m;
    Quaternion q;
  };
  const Case cases[] = {
      {kIdentity, {1, 0, 0, 0}},                      // case w
      {{1, 0, 0, 0, -1, 0, 0, 0, -1}, {0, 1, 0, 0}},  // case x
      {{-1, 0, 0, 0, 1, 0, 0, 0, -1}, {0, 0, 1, 0}},  // case y
      {{-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 0, 1}},  // the last case
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quaternion::from_rotation_matrix(c.m), c.q) << c.m[0] << " " << c.m[4];
  }
}

TEST(Quaternion, RoundTripGivesTheSameRotationPossiblyNegated) {
  const Quaternion cases[] = {
      {0.5, 0.5, 0.5, 0.5}, {0.9, 0.1, -0.3, 0.2}, {-0.2, 0.3, 0.9, -0.1}, {0.1, -0.99, 0, 0}};
  for (const Quaternion& q : cases) {
    const double n = std::sqrt(q.squared_norm());
    const Quaternion unit{q.w / n, q.x / n, q.y / n, q.z / n};
    const Quaternion back = Quaternion::from_rotation_matrix(*q.to_rotation_matrix());
    const double sign =
        (back.w * unit.w + back.x * unit.x + back.y * unit.y + back.z * unit.z) < 0 ? -1.0 : 1.0;
    expect_near(back, {sign * unit.w, sign * unit.x, sign * unit.y, sign * unit.z}, 1e-15);
  }
  // The component that chose the case comes back non-negative: (0.1, -0.99, 0, 0) falls in
  // the x case and returns negated.
  const Quaternion back =
      Quaternion::from_rotation_matrix(*Quaternion{0.1, -0.99, 0, 0}.to_rotation_matrix());
  EXPECT_LT(back.w, 0.0);
  EXPECT_GT(back.x, 0.0);
  EXPECT_NEAR(back.x, 0.99 / std::sqrt(0.01 + 0.99 * 0.99), 1e-15);
}

TEST(Quaternion, FromRotationMatrixOfNaNTakesTheLastCase) {
  RotationMatrix m = kIdentity;
  m[0] = std::nan("");
  // Every candidate argument involving m00 is NaN and counts as 0, every test fails.
  const Quaternion q = Quaternion::from_rotation_matrix(m);
  EXPECT_EQ(q.z, 0.0);
  EXPECT_TRUE(std::isnan(q.w));
}

TEST(Quaternion, MultiplyAndInverse) {
  EXPECT_EQ(Quaternion::multiply({0, 1, 0, 0}, {0, 1, 0, 0}), (Quaternion{-1, 0, 0, 0}));
  // i j = k, j i = -k.
  EXPECT_EQ(Quaternion::multiply({0, 1, 0, 0}, {0, 0, 1, 0}), (Quaternion{0, 0, 0, 1}));
  EXPECT_EQ(Quaternion::multiply({0, 0, 1, 0}, {0, 1, 0, 0}), (Quaternion{0, 0, 0, -1}));

  const Quaternion q{0.9, 0.1, -0.3, 0.2};
  const double n = std::sqrt(q.squared_norm());
  const Quaternion unit{q.w / n, q.x / n, q.y / n, q.z / n};
  expect_near(Quaternion::multiply(unit, unit.inverse()), {1, 0, 0, 0}, 1e-15);
  expect_near(Quaternion::multiply(q.inverse(), q), {1, 0, 0, 0}, 1e-15);  // any norm
  EXPECT_EQ((Quaternion{2, 0, 0, 0}.inverse()), (Quaternion{0.5, -0.0, -0.0, -0.0}));
}

}  // namespace
}  // namespace vorel::algebra
