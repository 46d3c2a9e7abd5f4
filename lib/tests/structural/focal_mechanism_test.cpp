#include "structural/focal_mechanism.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vorel::structural {
namespace {

using algebra::Vector3;
using Kind = FocalMechanismError::Kind;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void expect_axis(const GeologicalAxis& axis, double trend, double plunge) {
  EXPECT_NEAR(axis.trend, trend, 1e-12);
  EXPECT_NEAR(axis.plunge, plunge, 1e-12);
}

FaultPlane fault_with(std::vector<Slickenline> slickenlines, double dip_dir, double dip) {
  auto fault = FaultPlane::make(std::move(slickenlines), dip_dir, dip);
  EXPECT_TRUE(fault);
  return std::move(fault).value();
}

TEST(FocalMechanismError, Texts) {
  struct Case {
    FocalMechanismError error;
    const char* text;
  };
  const Case cases[] = {
      {FocalMechanismError::not_orthogonal(1.5, 1.0),
       "P and T axes depart from orthogonality by 1.500 degrees, more than the 1.000 allowed"},
      {FocalMechanismError::zero_length_axis(),
       "a P or T axis was given as a zero-length vector, which has no direction"},
      {FocalMechanismError::no_slickenline(1), "the fault carries no slickenline at index 1"},
      {FocalMechanismError::undetermined_sense(),
       "the slickenline has no determined sense of movement, so P and T cannot be told apart"},
      {FocalMechanismError::quaternion_too_small(),
       "the quaternion is too small to describe an orientation"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.text);
  EXPECT_EQ(FocalMechanismError::no_slickenline(18446744073709551615ULL).message(),
            "the fault carries no slickenline at index 18446744073709551615");
}

TEST(PTBAxes, HorizontalPairAndItsUpwardB) {
  const auto m = PTBAxes::make(0, 0, 90, 0);
  ASSERT_TRUE(m);
  expect_axis(m->p_axis(), 0, 0);
  expect_axis(m->t_axis(), 90, 0);
  EXPECT_NEAR(m->b_axis().plunge, -90.0, 1e-12);  // t x p points straight up, not folded
}

TEST(PTBAxes, FoldsUpwardAxesIntoTheLowerHemisphere) {
  const auto m = PTBAxes::make(0, -30, 90, 0);
  ASSERT_TRUE(m);
  expect_axis(m->p_axis(), 180, 30);
  const auto t_up = PTBAxes::make(0, 0, 90, -40);
  ASSERT_TRUE(t_up);
  expect_axis(t_up->t_axis(), 270, 40);
}

TEST(PTBAxes, FoldingThresholdIsStrictlyAbove1em12) {
  const Vector3 north{0, 1, 0};
  const auto kept = PTBAxes::from_vectors({1, 0, 1e-12}, north);
  ASSERT_TRUE(kept);
  EXPECT_GT(kept->p().x, 0.0);
  EXPECT_GT(kept->p().z, 0.0);
  const auto folded = PTBAxes::from_vectors({1, 0, 2e-12}, north);
  ASSERT_TRUE(folded);
  EXPECT_LT(folded->p().x, 0.0);
  EXPECT_LT(folded->p().z, 0.0);
}

TEST(PTBAxes, SkewWithinOneDegreeIsMadeExactlyOrthogonal) {
  const auto m = PTBAxes::make(0, 0, 90.5, 0);
  ASSERT_TRUE(m);
  expect_axis(m->t_axis(), 90.5, 0);  // T is kept
  expect_axis(m->p_axis(), 0.5, 0);   // P is moved
  EXPECT_NEAR(algebra::dot(m->p(), m->t()), 0.0, 1e-16);
  EXPECT_NEAR(algebra::norm(m->p()), 1.0, 1e-15);

  // A skewed pair with P near the horizontal: P is not folded again and may point up a little.
  const auto up = PTBAxes::from_vectors({1, 0, 0}, {0.01, 0, -1});
  ASSERT_TRUE(up);
  EXPECT_GT(up->p().z, 0.0);
}

TEST(PTBAxes, RefusesPairsMoreThanOneDegreeFromPerpendicular) {
  const auto skewed = PTBAxes::make(0, 0, 91.5, 0);
  ASSERT_FALSE(skewed);
  EXPECT_EQ(skewed.error().kind, Kind::NotOrthogonal);
  EXPECT_EQ(skewed.error().message(),
            "P and T axes depart from orthogonality by 1.500 degrees, more than the 1.000 allowed");

  for (const Vector3 t : {Vector3{1, 0, 0}, Vector3{-1, 0, 0}}) {  // P along T, P against T
    const auto parallel = PTBAxes::from_vectors({1, 0, 0}, t);
    ASSERT_FALSE(parallel);
    EXPECT_EQ(parallel.error().kind, Kind::NotOrthogonal);
    EXPECT_NEAR(parallel.error().departure, 90.0, 1e-12);
    EXPECT_EQ(parallel.error().tolerance, 1.0);
  }
}

TEST(PTBAxes, RefusesZeroLengthAxes) {
  for (const Vector3 t : {Vector3{0, 1, 0}, Vector3{0, 0, 0}, Vector3{1, 0, 0}}) {
    const auto m = PTBAxes::from_vectors({0, 0, 0}, t);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().kind, Kind::ZeroLengthAxis);
  }
  const auto short_t = PTBAxes::from_vectors({1, 0, 0}, {0, 9e-10, 0});
  ASSERT_FALSE(short_t);
  EXPECT_EQ(short_t.error().kind, Kind::ZeroLengthAxis);
}

TEST(PTBAxes, NaNFlowsThroughWithoutAnError) {
  const auto p_nan = PTBAxes::make(kNaN, 0, 90, 0);
  ASSERT_TRUE(p_nan);
  EXPECT_TRUE(std::isnan(p_nan->p_axis().trend));  // P is rebuilt from both axes
  expect_axis(p_nan->t_axis(), 90, 0);
  const auto t_nan = PTBAxes::make(0, 0, 90, kNaN);
  ASSERT_TRUE(t_nan);
  EXPECT_TRUE(std::isnan(t_nan->t_axis().trend));
  EXPECT_TRUE(std::isnan(t_nan->p_axis().plunge));
  EXPECT_TRUE(std::isnan(t_nan->b_axis().trend));
  const auto infinite = PTBAxes::make(std::numeric_limits<double>::infinity(), 0, 90, 0);
  ASSERT_TRUE(infinite);
  EXPECT_TRUE(std::isnan(infinite->p_axis().trend));
}

TEST(PTBAxes, FromFaultSlickenlineOfANormalFault) {
  // Dip direction 90, dip 45, down-dip slip: T is horizontal East, P vertical.
  const FaultPlane fault = fault_with({Slickenline::from_axis(1, {90, 45})}, 90, 45);
  const auto m = PTBAxes::from_fault_slickenline(fault, 0);
  ASSERT_TRUE(m);
  expect_axis(m->t_axis(), 90, 0);
  EXPECT_NEAR(m->p_axis().plunge, 90, 1e-12);
}

TEST(PTBAxes, FromFaultSlickenlineRefusals) {
  const FaultPlane one = fault_with({Slickenline::from_axis(1, {90, 45})}, 90, 45);
  const auto missing = PTBAxes::from_fault_slickenline(one, 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::NoSlickenline);
  EXPECT_EQ(missing.error().message(), "the fault carries no slickenline at index 1");

  const auto none = PTBAxes::from_fault_slickenline(fault_with({}, 90, 45), 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().index, 0u);

  const FaultPlane line = fault_with({Slickenline::from_axis(-1, {90, 45})}, 90, 45);
  const auto undetermined = PTBAxes::from_fault_slickenline(line, 0);
  ASSERT_FALSE(undetermined);
  EXPECT_EQ(undetermined.error().kind, Kind::UndeterminedSense);
}

}  // namespace
}  // namespace vorel::structural
