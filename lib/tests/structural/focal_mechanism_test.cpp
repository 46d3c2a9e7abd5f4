/*
 * Checks how PTBAxes builds P, T and B axes from trend and plunge pairs, from vectors, row by row
 * in bulk through make_rows, and from a fault's slickenline, along with the message text of each
 * FocalMechanismError. The tests show upward axes folded into the lower hemisphere, and a pair
 * skewed by at most one degree made orthogonal by keeping T and moving P. They also show refusals
 * for larger skews, zero-length axes, a missing slickenline and an undetermined sense, while NaN
 * and infinite angles yield NaN axes instead of errors.
 */
#include "structural/focal_mechanism.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "algebra/lanes.h"
#include "test_support.h"

namespace vorel::structural {
namespace {

using algebra::Vector3;
using Kind = FocalMechanismError::Kind;

using vorel::test_support::kNaN;

// Compares trend and plunge separately to within 1e-12 degrees, with no wrap-around, so a trend of
// 0 does not match one of 360.
void expect_axis(const GeologicalAxis& axis, double trend, double plunge) {
  EXPECT_NEAR(axis.trend, trend, 1e-12);
  EXPECT_NEAR(axis.plunge, plunge, 1e-12);
}

// Records a non-fatal failure when FaultPlane::make refuses, so the test reports it and carries
// on.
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
  // Departure and tolerance are printed with three decimals: 1.5 and 1.0 appear as 1.500 and
  // 1.000.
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
  // The greatest 64-bit index is printed as 18446744073709551615, so the index is formatted
  // unsigned and in full.
  EXPECT_EQ(FocalMechanismError::no_slickenline(18446744073709551615ULL).message(),
            "the fault carries no slickenline at index 18446744073709551615");
}

TEST(PTBAxes, HorizontalPairAndItsUpwardB) {
  // Arguments are P trend, P plunge, T trend, T plunge: P points North and T East, both
  // horizontal.
  const auto m = PTBAxes::make(0, 0, 90, 0);
  ASSERT_TRUE(m);
  expect_axis(m->p_axis(), 0, 0);
  expect_axis(m->t_axis(), 90, 0);
  EXPECT_NEAR(m->b_axis().plunge, -90.0, 1e-12);  // t x p points straight up, not folded
}

TEST(PTBAxes, FoldsUpwardAxesIntoTheLowerHemisphere) {
  // P at plunge -30 toward 0 points upward, so it is reversed: trend 0 becomes 180 and plunge 30.
  // T at 90 with plunge -40 likewise becomes 270 and 40.
  const auto m = PTBAxes::make(0, -30, 90, 0);
  ASSERT_TRUE(m);
  expect_axis(m->p_axis(), 180, 30);
  const auto t_up = PTBAxes::make(0, 0, 90, -40);
  ASSERT_TRUE(t_up);
  expect_axis(t_up->t_axis(), 270, 40);
}

TEST(PTBAxes, FoldingThresholdIsStrictlyAbove1em12) {
  const Vector3 north{0, 1, 0};
  // A z of 1e-12 is not above the threshold, so P is kept as given. At 2e-12 the whole vector is
  // negated, flipping the signs of both x and z.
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
  // T at 90.5 against P at 0 is a skew of 0.5 degree, within tolerance, so the pair is accepted
  // and adjusted.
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
  // 91.5 against 0 departs by 1.5 degrees, beyond the 1.0 allowed.
  const auto skewed = PTBAxes::make(0, 0, 91.5, 0);
  ASSERT_FALSE(skewed);
  EXPECT_EQ(skewed.error().kind, Kind::NotOrthogonal);
  EXPECT_EQ(skewed.error().message(),
            "P and T axes depart from orthogonality by 1.500 degrees, more than the 1.000 allowed");

  for (const Vector3 t : {Vector3{1, 0, 0}, Vector3{-1, 0, 0}}) {  // P along T, P against T
    const auto parallel = PTBAxes::from_vectors({1, 0, 0}, t);
    ASSERT_FALSE(parallel);
    EXPECT_EQ(parallel.error().kind, Kind::NotOrthogonal);
    // Both the parallel and the antiparallel pair report a departure of 90, so it is measured
    // between the lines of the axes and not between the vectors.
    EXPECT_NEAR(parallel.error().departure, 90.0, 1e-12);
    EXPECT_EQ(parallel.error().tolerance, 1.0);
  }
}

TEST(PTBAxes, RefusesZeroLengthAxes) {
  for (const Vector3 t : {Vector3{0, 1, 0}, Vector3{0, 0, 0}, Vector3{1, 0, 0}}) {
    // A zero P is refused whatever T is, including a zero T.
    const auto m = PTBAxes::from_vectors({0, 0, 0}, t);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().kind, Kind::ZeroLengthAxis);
  }
  // A T of length 9e-10 is already too short and counts as zero length.
  const auto short_t = PTBAxes::from_vectors({1, 0, 0}, {0, 9e-10, 0});
  ASSERT_FALSE(short_t);
  EXPECT_EQ(short_t.error().kind, Kind::ZeroLengthAxis);
}

TEST(PTBAxes, NaNFlowsThroughWithoutAnError) {
  const auto p_nan = PTBAxes::make(kNaN, 0, 90, 0);
  ASSERT_TRUE(p_nan);
  // A NaN P trend still makes P NaN after P is rebuilt, and an infinite trend gives NaN in the
  // same way.
  EXPECT_TRUE(std::isnan(p_nan->p_axis().trend));  // P is rebuilt from both axes
  expect_axis(p_nan->t_axis(), 90, 0);
  const auto t_nan = PTBAxes::make(0, 0, 90, kNaN);
  ASSERT_TRUE(t_nan);
  EXPECT_TRUE(std::isnan(t_nan->t_axis().trend));
  // The NaN in T reaches P and B, since both are rebuilt from T.
  EXPECT_TRUE(std::isnan(t_nan->p_axis().plunge));
  EXPECT_TRUE(std::isnan(t_nan->b_axis().trend));
  const auto infinite = PTBAxes::make(std::numeric_limits<double>::infinity(), 0, 90, 0);
  ASSERT_TRUE(infinite);
  EXPECT_TRUE(std::isnan(infinite->p_axis().trend));
}

// Compares raw bits, so NaNs match each other and -0.0 differs from 0.0, which == would get wrong
// both ways.
bool same_bits(Vector3 a, Vector3 b) {
  return std::bit_cast<std::uint64_t>(a.x) == std::bit_cast<std::uint64_t>(b.x) &&
         std::bit_cast<std::uint64_t>(a.y) == std::bit_cast<std::uint64_t>(b.y) &&
         std::bit_cast<std::uint64_t>(a.z) == std::bit_cast<std::uint64_t>(b.z);
}

// make_rows against make, row by row, on every lane width: random perpendicular axes and
// axes skewed up to and past the tolerance (on both sides of the cosine below which the
// orthogonality test is known to pass without its arc cosine), upward axes, angles far out of
// range, and NaN and infinities in every column.
TEST(PTBAxes, MakeRowsIsMakeBitForBit) {
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> trend(-360.0, 720.0), plunge(-90.0, 90.0);
  const double skews[] = {0.0,   1e-9,    0.5, 0.99,        0.9969, 0.996996, 0.996998,
                          0.997, 0.99999, 1.0, 1.0 + 1e-12, 1.5,    90.0};
  std::vector<double> rows;
  const auto row = [&rows](double a, double b, double c, double d) {
    rows.insert(rows.end(), {a, b, c, d});
  };
  for (int i = 0; i < 20000; ++i) {
    // P along a random trend at plunge 0 to 90, T on the great circle perpendicular to it,
    // then T moved along that circle's normal by a skew.
    const double p_trend = trend(gen), p_plunge = plunge(gen);
    // The skews repeat in turn; odd rows add the skew to T's plunge and even rows subtract it.
    const double skew = skews[static_cast<std::size_t>(i) % std::size(skews)];
    // T opposite in trend with plunge 90 minus P's plunge lies perpendicular to P in P's vertical
    // plane, before the skew is applied.
    row(p_trend, p_plunge, p_trend + 180.0, 90.0 - p_plunge + (i % 2 ? skew : -skew));
    // A horizontal P with T turned by 90 plus the skew, and a T plunge of a few 1e-7 degrees of
    // either sign.
    row(p_trend, 0.0, p_trend + 90.0 + skew, trend(gen) * 1e-9);
  }
  const double specials[] = {kNaN,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             1e300,
                             -1e17,
                             0.0,
                             -0.0};
  // Each special value replaces one column of a perpendicular base row (P 30/20, T 210/70), one
  // column at a time.
  for (std::size_t column = 0; column < 4; ++column) {
    for (const double special : specials) {
      double r[4] = {30.0, 20.0, 210.0, 70.0};
      r[column] = special;
      row(r[0], r[1], r[2], r[3]);
    }
  }
  const std::size_t n = rows.size() / 4;
  // n rows of four doubles, 32 bytes from row to row and 8 bytes from column to column.
  const support::StridedView<double> view(rows.data(), n, 4, 4 * sizeof(double), sizeof(double));

  algebra::lanes::for_each_width_for_testing([&](std::size_t width) {
    std::size_t begin = 0;
    while (begin < n) {  // rows up to a refusal, then on from the row after it
      const support::StridedView<double> rest(rows.data() + 4 * begin, n - begin, 4,
                                              4 * sizeof(double), sizeof(double));
      std::vector<PTBAxes> made;
      made.reserve(n - begin);
      const auto refusal = PTBAxes::make_rows(rest, made);
      // refusal->row counts from the start of rest, so begin is added to get the index in view;
      // with no refusal every remaining row is made.
      const std::size_t end = refusal ? begin + refusal->row : n;
      // make_rows appends exactly the rows before the refused one, in order.
      ASSERT_EQ(made.size(), end - begin);
      for (std::size_t i = begin; i < end; ++i) {
        const auto m = PTBAxes::make(view(i, 0), view(i, 1), view(i, 2), view(i, 3));
        ASSERT_TRUE(m) << i;
        ASSERT_TRUE(same_bits(made[i - begin].t(), m->t()) &&
                    same_bits(made[i - begin].p(), m->p()))
            << "row " << i << " on " << width << " lanes";
      }
      if (!refusal) break;
      // The refused row must also be refused by make, with the same kind and a bit-identical
      // departure.
      const auto m = PTBAxes::make(view(end, 0), view(end, 1), view(end, 2), view(end, 3));
      ASSERT_FALSE(m) << end;
      EXPECT_EQ(refusal->error.kind, m.error().kind);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(refusal->error.departure),
                std::bit_cast<std::uint64_t>(m.error().departure));
      // The scan resumes past the refused row, so every later refusal is checked too.
      begin = end + 1;
    }
  });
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
