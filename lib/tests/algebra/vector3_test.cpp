/*
 * Tests the angle helpers and finite on 3-vectors. A cosine rounded just past 1 or -1 is clamped,
 * so angles come out exactly 0 or 180 degrees. NaN passes through every helper, and finite rejects
 * a NaN or infinite value in any component.
 */
#include "algebra/vector3.h"

#include <gtest/gtest.h>

#include <cmath>

#include "algebra/angles.h"
#include "test_support.h"

namespace vorel::algebra {
namespace {

using vorel::test_support::kInf;
using vorel::test_support::kNaN;

TEST(Vector3, AnglesClampRoundingPastOneAndLetNaNThrough) {
  EXPECT_EQ(clamp_cosine(1.0000000000000002), 1.0);
  EXPECT_EQ(clamp_cosine(-1.0000000000000002), -1.0);
  EXPECT_EQ(clamp_cosine(-0.25), -0.25);
  EXPECT_TRUE(std::isnan(clamp_cosine(kNaN)));

  const Vector3 east{1, 0, 0}, north{0, 1, 0};
  const Vector3 long_east{1.0000000000000002, 0, 0};  // a dot product just above 1
  EXPECT_EQ(angle_degrees(east, long_east), 0.0);
  EXPECT_EQ(angle_degrees(east, -long_east), 180.0);
  EXPECT_EQ(angle_degrees(east, north), 90.0);
  EXPECT_TRUE(std::isnan(angle_degrees(east, {kNaN, 0, 0})));

  EXPECT_EQ(degrees_off_perpendicular(east, north), 0.0);
  // The dot product is just above 1 and is clamped to 1, giving an angle of 0, which is 90 degrees
  // off perpendicular.
  EXPECT_EQ(degrees_off_perpendicular(east, long_east), 90.0);
  // The one-argument form measures the distance from 90 degrees either way: 89.5 gives 0.5 and 91
  // gives 1.
  EXPECT_EQ(degrees_off_perpendicular(89.5), 0.5);
  EXPECT_EQ(degrees_off_perpendicular(91.0), 1.0);
  EXPECT_TRUE(std::isnan(degrees_off_perpendicular(east, {0, kNaN, 0})));  // exceeds nothing
}

TEST(Vector3, FiniteOnlyWithoutNaNOrInfinity) {
  EXPECT_TRUE(finite({1e308, -1e308, 5e-324}));
  for (const double bad : {kNaN, kInf, -kInf}) {
    EXPECT_FALSE(finite({bad, 0, 0})) << bad;
    EXPECT_FALSE(finite({0, bad, 0})) << bad;
    EXPECT_FALSE(finite({0, 0, bad})) << bad;
  }
}

}  // namespace
}  // namespace vorel::algebra
