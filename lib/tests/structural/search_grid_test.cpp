/*
 * Tests the inversion search grid. It checks the closed-form count of candidates, including
 * saturation at the 64-bit maximum, the sequence of phi values a step produces, and that the roll
 * reference vectors equal the unit vectors of their axes bit for bit.
 */
#include "structural/search_grid.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "algebra/vector3.h"
#include "structural/geological_axis.h"

namespace vorel::structural::inversion {
namespace {

TEST(CandidateCount, ClosedForm) {
  EXPECT_EQ(candidate_count(10.0, 0.1), 71280u);
  // A phi step of 0.05 gives 21 values and a phi step of 0.1 gives 11, as the factor 11 in the
  // cases below shows.
  EXPECT_EQ(candidate_count(5.0, 0.05), 1034208u);
  EXPECT_EQ(candidate_count(90.0, 1.0), 32u);
  EXPECT_EQ(candidate_count(360.0, 2.0), 1u);
  EXPECT_EQ(candidate_count(7.0, 0.1), 52u * 13u * 26u * 11u);
  EXPECT_EQ(candidate_count(1e9, 1e9), 1u);
  // Counts beyond 2^64 - 1 saturate instead of wrapping, whatever factor overflows.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(candidate_count(1e-4, 0.1), kMax);
  EXPECT_EQ(candidate_count(10.0, 1e-300), kMax);
  EXPECT_EQ(candidate_count(5e-324, 5e-324), kMax);
  // A 0.01 step gives the factors 36000, 9001 and 18000, times 11 phi values. That product still
  // fits in 64 bits.
  EXPECT_EQ(candidate_count(0.01, 0.1), std::uint64_t{36000} * 9001 * 18000 * 11);
}

TEST(SearchGrid, PhiValuesAreRunningSumsBroughtDownToOne) {
  struct Case {
    double step;
    std::vector<double> values;
  };
  // Values are running sums of the step. A last sum within tolerance of 1 is replaced by exactly
  // 1.0. With step 0.3, the sum reaches 0.8999999999999999, and the next sum, 1.2, is dropped. A
  // step of 2.0 yields only 0.
  const Case cases[] = {
      {0.25, {0.0, 0.25, 0.5, 0.75, 1.0}},
      {0.3, {0.0, 0.3, 0.6, 0.8999999999999999}},
      {1.0 / 3.0, {0.0, 1.0 / 3.0, 2.0 / 3.0, 1.0}},
      {0.5000000004, {0.0, 0.5000000004, 1.0}},  // 1.0000000008 is within the tolerance
      {0.5000000006, {0.0, 0.5000000006}},       // 1.0000000012 is not
      {2.0, {0.0}},
  };
  for (const Case& c : cases) {
    std::vector<double> values;
    for_each_phi(c.step, [&values](double phi) { values.push_back(phi); });
    EXPECT_EQ(values, c.values) << c.step;
  }
}

TEST(SearchGrid, RollReferencesAreTheUnitVectorsOfTheirAxes) {
  const auto bits = [](const algebra::Vector3& v) {
    return std::array<std::uint64_t, 3>{std::bit_cast<std::uint64_t>(v.x),
                                        std::bit_cast<std::uint64_t>(v.y),
                                        std::bit_cast<std::uint64_t>(v.z)};
  };
  // Bitwise equality means the constants carry the same rounding residues that as_versor produces.
  EXPECT_EQ(bits(kHorizontalReference), bits(GeologicalAxis{90, 0}.as_versor()));
  EXPECT_EQ(bits(kVerticalReference), bits(GeologicalAxis{0, 90}.as_versor()));
}

}  // namespace
}  // namespace vorel::structural::inversion
