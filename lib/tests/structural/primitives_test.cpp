/*
 * Tests the structural primitives: vector normalization with its length threshold, conversion
 * between trend/plunge axes and unit vectors, plane conventions (strike, dip direction, normal,
 * rake), and fault-plane construction that checks its slickenlines against the plane. The frame is
 * East = x, North = y, Up = z. Trend runs clockwise from North, and plunge is positive downward.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "algebra/vector3.h"
#include "structural/fault_plane.h"
#include "structural/geological_axis.h"
#include "structural/geological_plane.h"
#include "test_support.h"

namespace vorel::structural {
namespace {

using algebra::Vector3;

using vorel::test_support::kNaN;

TEST(Normalize, RefusesVectorsShorterThanTheThreshold) {
  // The threshold sits at 1e-9 and the comparison is strict. A length of 9e-10 is refused, while
  // exactly 1e-9 is accepted.
  EXPECT_FALSE(algebra::normalize({0.0, 0.0, 0.0}));
  EXPECT_FALSE(algebra::normalize({9e-10, 0.0, 0.0}));
  ASSERT_TRUE(algebra::normalize({1e-9, 0.0, 0.0}));  // not below the threshold
  // A 3-4-5 vector has norm 5, so dividing gives 0.6 and 0.8 exactly.
  EXPECT_EQ(*algebra::normalize({0.0, 3.0, 4.0}), (Vector3{0.0, 0.6, 0.8}));
  // A NaN norm is not below the threshold: the vector comes back NaN, not refused.
  const auto nan = algebra::normalize({kNaN, 0.0, 0.0});
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(nan->x));
}

TEST(GeologicalAxis, FromVersorOfTheAxesOfTheFrame) {
  struct Case {
    Vector3 v;
    double trend, plunge;
  };
  // Each case maps a frame axis to its trend and plunge. +y is North (trend 0), +x is East (90),
  // and -z points down (plunge 90).
  const Case cases[] = {
      {{0, 1, 0}, 0, 0},
      {{1, 0, 0}, 90, 0},
      {{0, -1, 0}, 180, 0},
      {{-1, 0, 0}, 270, 0},
      {{0, 0, -1}, 0, 90},
      {{0, 0, 1}, 0, -90},
      {{-1e-20, 1, 0}, 0, 0},                // just west of North: 0, not 360
      {{0, 0, -1.0000000000000002}, 0, 90},  // |Up| above 1 is clamped, not NaN
      {{0, 0, 1.0000000000000002}, 0, -90},
  };
  for (const Case& c : cases) {
    const GeologicalAxis axis = GeologicalAxis::from_versor(c.v);
    EXPECT_EQ(axis.trend, c.trend) << c.v.x << " " << c.v.y << " " << c.v.z;
    EXPECT_EQ(axis.plunge, c.plunge) << c.v.x << " " << c.v.y << " " << c.v.z;
  }
  // A +0.0 Up component gives a plunge of -0.0.
  EXPECT_TRUE(std::signbit(GeologicalAxis::from_versor({0, 1, 0.0}).plunge));
  // A NaN component carries through to the trend rather than being refused.
  EXPECT_TRUE(std::isnan(GeologicalAxis::from_versor({kNaN, 1, 0}).trend));
}

TEST(GeologicalAxis, AsVersor) {
  const Vector3 north = GeologicalAxis{0, 0}.as_versor();
  EXPECT_EQ(north, (Vector3{0, 1, 0}));
  EXPECT_TRUE(std::signbit(north.z));  // a horizontal axis has Up = -0.0
  // A plunge of 90 gives a y component equal to the double cos of 90 degrees, which is a small
  // residue rather than zero.
  EXPECT_EQ((GeologicalAxis{0, 90}.as_versor()), (Vector3{0, 6.123233995736766e-17, -1}));
  // A round trip through as_versor and from_versor recovers the angles to 1e-12.
  const GeologicalAxis back = GeologicalAxis::from_versor(GeologicalAxis{123.0, 37.0}.as_versor());
  EXPECT_NEAR(back.trend, 123.0, 1e-12);
  EXPECT_NEAR(back.plunge, 37.0, 1e-12);
  // Infinite or NaN angles give a NaN vector rather than a failure.
  EXPECT_TRUE(std::isnan(GeologicalAxis{std::numeric_limits<double>::infinity(), 0}.as_versor().x));
}

TEST(GeologicalPlane, StrikeAndDipDirectionConversions) {
  // Dip direction is strike plus 90, folded into [0, 360). So 270 gives 360, which folds to 0. 350
  // gives 440, which folds to 80. -30 gives 60.
  EXPECT_EQ(strike_to_dip_direction(270.0), 0.0);
  EXPECT_EQ(strike_to_dip_direction(-90.0), 0.0);
  EXPECT_EQ(strike_to_dip_direction(350.0), 80.0);
  EXPECT_EQ(strike_to_dip_direction(-90.00000000000001), 360.0);  // not folded to 0
  EXPECT_EQ(strike_to_dip_direction(-30.0), 60.0);
  // Strike is dip direction minus 90, folded the same way, so 0 and 360 both give 270.
  EXPECT_EQ((GeologicalPlane{0.0, 10.0}.strike()), 270.0);
  EXPECT_EQ((GeologicalPlane{360.0, 10.0}.strike()), 270.0);
}

TEST(GeologicalPlane, NormalPointsUpForDipsUpTo90) {
  // A horizontal plane has the Up unit vector as its normal.
  EXPECT_EQ((GeologicalPlane{0, 0}.normal()), (Vector3{0, 0, 1}));
  // Dip direction East and dip 30 tilt the normal 30 degrees toward East: (sin 30, ~0, cos 30).
  // The y value is half the cos(90) residue.
  const Vector3 n = GeologicalPlane{90, 30}.normal();
  EXPECT_NEAR(n.x, 0.5, 1e-15);
  EXPECT_NEAR(n.y, 3.061616997868383e-17, 1e-30);
  EXPECT_EQ(n.z, 0.8660254037844387);
  // A dip past 90 turns the normal below the horizontal.
  EXPECT_LT((GeologicalPlane{90, 120}.normal().z), 0.0);
}

TEST(GeologicalPlane, RakeToVersorFollowsAkiRichards) {
  // The helper takes an Aki-Richards strike, converts it to a dip direction, and reads the rake
  // vector back as an axis.
  const auto axis = [](double strike, double dip, double rake) {
    return GeologicalAxis::from_versor(
        GeologicalPlane{strike_to_dip_direction(strike), dip}.rake_to_versor(rake));
  };
  const GeologicalAxis along = axis(0, 90, 0);
  EXPECT_EQ(along.trend, 0.0);
  EXPECT_EQ(along.plunge, 0.0);
  EXPECT_TRUE(std::signbit(along.plunge));
  // Strike 0 with dip 45 dips toward East. Rake 90 points up-dip, toward West (trend 270), and
  // upward (plunge -45).
  const GeologicalAxis up = axis(0, 45, 90);  // up-dip: the hanging wall rises
  EXPECT_NEAR(up.trend, 270.0, 1e-12);
  EXPECT_NEAR(up.plunge, -45.0, 1e-12);
  // Rake -90 points down-dip: toward East, plunging 45.
  const GeologicalAxis down = axis(0, 45, -90);
  EXPECT_NEAR(down.trend, 90.0, 1e-12);
  EXPECT_NEAR(down.plunge, 45.0, 1e-12);
}

TEST(GeologicalPlane, ToPlaneThroughAPoint) {
  // The plane keeps the given point and a unit normal.
  const auto plane = GeologicalPlane{90, 30}.to_plane({1, 2, 3});
  ASSERT_TRUE(plane);
  EXPECT_EQ(plane->point, (geometry::Point<3>{1, 2, 3}));
  EXPECT_NEAR(algebra::norm(plane->normal), 1.0, 1e-15);
  EXPECT_TRUE((GeologicalPlane{kNaN, 30}.to_plane({0, 0, 0})));  // a NaN normal passes
}

TEST(FaultPlane, AcceptsSlickenlinesWithinOneDegreeOfThePlane) {
  // Each slickenline must lie within one degree of its plane. A horizontal line on a horizontal
  // plane lies in it.
  EXPECT_TRUE(FaultPlane::make({Slickenline::from_axis(1, {33.0, 0.0})}, 0.0, 0.0));
  // The axis (90, 30) is the dip line of the plane with dip direction 90 and dip 30.
  EXPECT_TRUE(FaultPlane::make({Slickenline::from_axis(1, {90.0, 30.0})}, 90.0, 30.0));
  // One degree off computes to exactly 1.0, which the strict test accepts.
  EXPECT_TRUE(FaultPlane::make({Slickenline::from_axis(1, {90.0, 31.0})}, 90.0, 30.0));
  // An empty slickenline list is accepted.
  EXPECT_TRUE(FaultPlane::make({}, 10.0, 20.0));
  // A NaN plunge is not refused by the angular check.
  EXPECT_TRUE(FaultPlane::make({Slickenline::from_axis(1, {90.0, kNaN})}, 90.0, 30.0));
}

TEST(FaultPlane, RefusesSlickenlineMoreThanOneDegreeOffPlane) {
  // Along the dip direction, a plunge of 31.5 against a dip of 30 sits 1.5 degrees off the plane.
  auto fault = FaultPlane::make({Slickenline::from_axis(1, {90.0, 31.5})}, 90.0, 30.0);
  ASSERT_FALSE(fault);
  EXPECT_EQ(fault.error().message(),
            "slickenline 0 lies 1.500 degrees off the fault plane, more than the 1.000 allowed");
  // The index is that of the first slickenline that fails; later ones are not looked at.
  auto second = FaultPlane::make(
      {Slickenline::from_axis(1, {90.0, 30.0}), Slickenline::from_axis(1, {0.0, 60.0}),
       Slickenline::from_axis(1, {0.0, 80.0})},
      90.0, 30.0);
  ASSERT_FALSE(second);
  // The index is zero-based. Slickenline 1, (0, 60), is off a plane that dips toward East.
  EXPECT_EQ(second.error().index, 1u);
  EXPECT_EQ(second.error().tolerance, 1.0);
}

}  // namespace
}  // namespace vorel::structural
