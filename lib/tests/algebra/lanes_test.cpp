#include "algebra/lanes.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "algebra/quaternion.h"
#include "algebra/vector3.h"
#include "spatial/kernel.h"
#include "structural/geological_axis.h"
#include "test_support.h"

#define VOREL_LANES_FILE "algebra/lanes_test.inc"
#define VOREL_LANES_WITH_ONE
#include "algebra/each_width.inc"

namespace vorel::algebra::lanes_test {
namespace {

using vorel::test_support::kInf;
using vorel::test_support::kNaN;

// Columns of samples: ordinary values of both signs mixed with the awkward ones (zeros of both
// signs, the ends of the range, infinities, NaN of both signs, the thresholds of the formulas
// and a unit in the last place either side of them), so that lanes of one group differ.
std::array<std::vector<double>, kInputs> samples(std::size_t n) {
  const double awkward[] = {0.0,
                            -0.0,
                            1.0,
                            -1.0,
                            0.5,
                            1e-300,
                            5e-324,
                            -5e-324,
                            1e300,
                            -1e300,
                            kInf,
                            -kInf,
                            kNaN,
                            -kNaN,
                            1e-9,
                            1e-12,
                            180.0,
                            -180.0,
                            360.0,
                            120.0,
                            0.25,
                            2.0,
                            1e-6,
                            1.5,
                            std::nextafter(1.0, 2.0),
                            std::nextafter(1.0, 0.0),
                            std::nextafter(180.0, 200.0),
                            std::nextafter(120.0, 200.0),
                            std::nextafter(1e-12, 1.0),
                            std::nextafter(1e-9, 0.0)};
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> ordinary(-2.0, 2.0);
  std::array<std::vector<double>, kInputs> columns;
  for (auto& column : columns) {
    column.resize(n);
    for (double& x : column) {
      const std::uint64_t pick = rng() % 4;
      x = pick == 0 ? awkward[rng() % std::size(awkward)] : ordinary(rng);
      if (pick == 1) x *= 200.0;  // angles past a half turn
    }
  }
  return columns;
}

// Equal bits, or both NaN: which of two NaN operands an operation passes on is the compiler's
// choice of operand order, not the formula's.
bool same(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

template <class Width>
std::array<std::vector<double>, kResults> run(Width width,
                                              const std::array<std::vector<double>, kInputs>& in) {
  const std::size_t n = in[0].size();
  std::array<std::vector<double>, kResults> out;
  const double* inputs[kInputs];
  double* results[kResults];
  for (std::size_t c = 0; c < kInputs; ++c) inputs[c] = in[c].data();
  for (std::size_t r = 0; r < kResults; ++r) {
    out[r].assign(n, 0.0);
    results[r] = out[r].data();
  }
  formulas(width, inputs, n, results);
  return out;
}

template <class Width>
void expect_one_lane_bits(Width width, const std::array<std::vector<double>, kInputs>& in,
                          const std::array<std::vector<double>, kResults>& one) {
  const auto lanes = run(width, in);
  for (std::size_t r = 0; r < kResults; ++r) {
    for (std::size_t i = 0; i < in[0].size(); ++i) {
      if (!same(lanes[r][i], one[r][i])) {
        ADD_FAILURE() << Width::kWidth << " lanes, result " << r << " of sample " << i << ": "
                      << lanes[r][i] << " against " << one[r][i] << " on one lane";
        break;
      }
    }
  }
}

TEST(Lanes, EveryFormulaGivesEachLaneTheBitsOfTheOneLaneCase) {
  const auto in = samples(4096);
  const auto one = run(lanes::One{}, in);
  expect_one_lane_bits(lanes::Two{}, in, one);
#if VOREL_LANES_FOUR
  if (lanes::widest_width() == 4) expect_one_lane_bits(lanes::Four{}, in, one);
#endif
}

TEST(Lanes, TheOneLaneCaseIsTheScalarCode) {
  // Spot checks that the scalar API is the one-lane case: the same bits on a few samples.
  const auto in = samples(64);
  const auto one = run(lanes::One{}, in);
  for (std::size_t i = 0; i < 64; ++i) {
    const Vector3 a{in[0][i], in[1][i], in[2][i]}, b{in[3][i], in[4][i], in[5][i]};
    const Quaternion q{in[6][i], in[7][i], in[8][i], in[9][i]};
    const Quaternion r{in[0][i], in[1][i], in[2][i], in[3][i]};
    EXPECT_TRUE(same(dot(a, b), one[8][i])) << i;
    EXPECT_TRUE(same(norm(a), one[9][i])) << i;
    EXPECT_TRUE(same(cross(a, b).y, one[11][i])) << i;
    EXPECT_TRUE(same(Quaternion::multiply(q, r).x, one[23][i])) << i;
    EXPECT_TRUE(same(q.inverse().z, one[29][i])) << i;
    const auto from_matrix = Quaternion::from_rotation_matrix(
        {in[0][i], in[1][i], in[2][i], in[3][i], in[4][i], in[5][i], in[6][i], in[7][i], in[8][i]});
    EXPECT_TRUE(same(from_matrix.w, one[31][i])) << i;
  }
}

TEST(Lanes, DispatchRunsTheWidthThatWidthSays) {
  const auto dispatched = [] {
    return lanes::dispatch([](auto w) { return decltype(w)::kWidth; });
  };
  lanes::for_each_width_for_testing([&](std::size_t width) {
    EXPECT_EQ(lanes::width(), width);
    EXPECT_EQ(dispatched(), width);
  });
  EXPECT_EQ(dispatched(), lanes::widest_width());
}

}  // namespace
}  // namespace vorel::algebra::lanes_test
