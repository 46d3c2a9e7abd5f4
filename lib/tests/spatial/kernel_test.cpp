/*
 * Checks Kernel<D>: the normalising constants kQuarticNorms and kGaussianNorms, the peak and edge
 * weights of the quartic, Gaussian and truncated Gaussian shapes, reach_per_axis and
 * retained_mass, and the refusals of make with their messages and order. Most values are compared
 * exactly, so a change to the order of the arithmetic behind a weight or constant fails here even
 * when it moves the result by one unit in the last place.
 */
#include "spatial/kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "spatial/kernel_fixture.h"

namespace vorel::spatial {
namespace {

using test_support::kernel;
using test_support::kInf;
using test_support::kNaN;

TEST(Kernel, QuarticConstantsAreTheStepByStepFormula) {
  const double pi = std::numbers::pi;
  const double surface[3] = {2.0, 2.0 * pi, 4.0 * pi};
  for (int d = 1; d <= 3; ++d) {
    // moment is the integral of r^(d-1) (1 - r^2)^2 over [0, 1], grouped as written; for d = 1 it
    // is 8/15, so the norm is 1 / (2 * 8/15) = 15/16 before rounding.
    const double moment = (1.0 / d - 2.0 / (d + 2)) + 1.0 / (d + 4);
    EXPECT_EQ(kQuarticNorms[d - 1], 1.0 / (surface[d - 1] * moment)) << d;
    // The Gaussian constants are (2 pi)^(-D/2), to the last place or so.
    EXPECT_NEAR(kGaussianNorms[d - 1], std::pow(2.0 * pi, -0.5 * d), 1e-17) << d;
  }
  EXPECT_EQ(kQuarticNorms[0], 0.9374999999999998);
  // That grouping rounds to just below 15/16, and the table must hold the rounded value.
  EXPECT_NE(kQuarticNorms[0], 15.0 / 16.0);
}

TEST(Kernel, ProfileValues) {
  const auto q1 = kernel<1>({1.0}, "quartic");
  EXPECT_EQ(q1.weight({0.0}, {0.0}), 0.9374999999999998);
  EXPECT_EQ(q1.retained_mass(), 1.0);
  EXPECT_EQ(q1.reach_per_axis(), (std::array<double, 1>{1.0}));

  const auto g2 = kernel<2>({2.0, 4.0}, "gaussian");
  EXPECT_EQ(g2.weight({0.0, 0.0}, {0.0, 0.0}), 0.019894367886486918);
  // The norm is the D = 2 constant divided by the bandwidths' product, 2 * 4 = 8.
  EXPECT_EQ(g2.norm(), 0.15915494309189535 / 8.0);
  EXPECT_FALSE(g2.reach_per_axis());
  EXPECT_EQ(g2.retained_mass(), 1.0);

  const auto t3 = kernel<3>({1.0, 1.0, 1.0}, "truncated_gaussian");
  EXPECT_EQ(t3.reach_per_axis(), (std::array<double, 3>{4.0, 4.0, 4.0}));
  // This equals the plain Gaussian peak (2 pi)^(-3/2): the truncated weight is not divided by
  // retained_mass.
  EXPECT_EQ(t3.weight({0, 0, 0}, {0, 0, 0}), 0.06349363593424097);
  // The reach is truncation times bandwidth on each axis: 1.5 * 2 = 3 and 1.5 * 0.5 = 0.75.
  EXPECT_EQ(kernel<2>({2.0, 0.5}, "truncated_gaussian", 1.5).reach_per_axis(),
            (std::array<double, 2>{3.0, 0.75}));
}

// retained_mass is the share of Gaussian mass inside the truncation radius and does not depend on
// the bandwidths, which differ between the cases; at truncation 1 it is the one-sigma share in one
// dimension and 1 - exp(-1/2) in two.
TEST(Kernel, RetainedMassBySimpsonsRule) {
  struct Case {
    double truncation;
    double mass[3];
  };
  const Case cases[] = {
      {4.0, {0.9999366575163356, 0.9996645373721158, 0.9988660157102129}},
      {1.0, {0.6826894921370852, 0.39346934028736746, 0.1987480430987994}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kernel<1>({1.0}, "truncated_gaussian", c.truncation).retained_mass(), c.mass[0]);
    EXPECT_EQ(kernel<2>({1.0, 3.0}, "truncated_gaussian", c.truncation).retained_mass(), c.mass[1]);
    EXPECT_EQ(kernel<3>({1.0, 1.0, 7.0}, "truncated_gaussian", c.truncation).retained_mass(),
              c.mass[2]);
  }
  // Not corrected: above 1 at a truncation of 10.
  EXPECT_EQ(kernel<2>({1.0, 1.0}, "truncated_gaussian", 10.0).retained_mass(), 1.0000000000005869);
}

TEST(Kernel, WeightsAtTheEdges) {
  const auto q = kernel<1>({1.0}, "quartic");
  // norm * (1 - 0.5^2)^2 is 0.9375 * 0.5625 = 0.52734375, lowered slightly by the rounded norm;
  // swapping the points gives the same bits.
  EXPECT_EQ(q.weight({0.0}, {0.5}), 0.5273437499999999);
  EXPECT_EQ(q.weight({0.5}, {0.0}), 0.5273437499999999);
  EXPECT_EQ(q.weight({0.0}, {1.0}), 0.0);  // exactly at the reach
  // At the reach the weight is +0.0, not -0.0.
  EXPECT_FALSE(std::signbit(q.weight({0.0}, {1.0})));
  EXPECT_EQ(q.weight({0.0}, {-2.0}), 0.0);
  EXPECT_TRUE(std::isnan(q.weight({0.0}, {kNaN})));

  const auto g = kernel<1>({1.0}, "gaussian");
  EXPECT_EQ(g.weight({0.0}, {1.0}), 0.24197072451914337);
  EXPECT_GT(g.weight({0.0}, {38.0}), 0.0);  // about 1.1e-314, subnormal
  // exp(-39^2 / 2) underflows to zero, while 38 bandwidths still leave a subnormal weight.
  EXPECT_EQ(g.weight({0.0}, {39.0}), 0.0);

  const auto t = kernel<1>({1.0}, "truncated_gaussian", 2.0);
  EXPECT_EQ(t.weight({0.0}, {2.0}), g.weight({0.0}, {2.0}));  // kept at the truncation
  EXPECT_EQ(t.weight({0.0}, {std::nextafter(2.0, 3.0)}), 0.0);
  EXPECT_TRUE(std::isnan(t.weight({kNaN}, {0.0})));

  // The scaled distance is the same bits both ways round.
  const auto k3 = kernel<3>({0.3, 1.7, 2.9}, "quartic");
  const Point<3> a{0.1, -0.7, 0.33}, b{-0.05, 0.2, 1.1};
  EXPECT_EQ(k3.scaled_distance(a, b), k3.scaled_distance(b, a));
}

// make checks the bandwidth first, then the name, then the truncation only for the truncated
// Gaussian, and reports the first failure.
TEST(Kernel, RefusalsInTheirOrder) {
  using K = Kernel<2>;
  const std::string bandwidth_text =
      "bandwidth must be positive and finite on every axis: it is a width in map units, and a "
      "zero one is a kernel of no width and infinite height";
  for (double bad : {0.0, -0.0, -1.0, kNaN, kInf}) {
    const auto k = K::make({1.0, bad}, "no such kernel", kNaN);  // the bandwidth comes first
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().message(), bandwidth_text);
  }
  struct Case {
    const char* name;
    double truncation;
    std::string message;
  };
  const std::string expected = ": expected 'quartic', 'gaussian' or 'truncated_gaussian'";
  const Case cases[] = {
      {"Quartic", 4.0, "unknown kernel \"Quartic\"" + expected},
      {"quartic ", 4.0, "unknown kernel \"quartic \"" + expected},
      {"a\"b\\c", 4.0, "unknown kernel \"a\\\"b\\\\c\"" + expected},
      {"t\tr\rn\n\x1b\x7f", 4.0, "unknown kernel \"t\\tr\\rn\\n\\u{1b}\\u{7f}\"" + expected},
      {"\xc3\xa9t\xc3\xa9\xc2\x85", 4.0, "unknown kernel \"\xc3\xa9t\xc3\xa9\\u{85}\"" + expected},
      {"", 4.0, "unknown kernel \"\"" + expected},
      {"gauss", 0.0, "unknown kernel \"gauss\"" + expected},  // the name before the truncation
      {"truncated_gaussian", 0.0,
       "truncation must be a positive finite number of bandwidths, not 0"},
      {"truncated_gaussian", -0.0,
       "truncation must be a positive finite number of bandwidths, not -0"},
      {"truncated_gaussian", kNaN,
       "truncation must be a positive finite number of bandwidths, not NaN"},
      {"truncated_gaussian", kInf,
       "truncation must be a positive finite number of bandwidths, not inf"},
      {"truncated_gaussian", -1.5,
       "truncation must be a positive finite number of bandwidths, not -1.5"},
  };
  for (const Case& c : cases) {
    const auto k = K::make({1.0, 2.0}, c.name, c.truncation);
    ASSERT_FALSE(k) << c.name;
    EXPECT_EQ(k.error().message(), c.message);
  }
  // An embedded NUL is part of the name.
  const auto nul = K::make({1.0, 2.0}, std::string_view("quartic\0", 8), 4.0);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message(), "unknown kernel \"quartic\\0\"" + expected);
  // The truncation is neither tested nor kept for the other two shapes.
  EXPECT_TRUE(K::make({1.0, 2.0}, "quartic", kNaN));
  EXPECT_TRUE(K::make({1.0, 2.0}, "gaussian", -kInf));
}

TEST(Kernel, ExtremeBandwidthsAreKept) {
  // The norm divides by the bandwidths' product, here 1e-400 or 1e400, beyond the range of a
  // double: it becomes inf or 0, and make still accepts the kernel.
  const auto tiny = kernel<2>({1e-200, 1e-200}, "quartic");
  EXPECT_EQ(tiny.norm(), kInf);
  EXPECT_EQ(tiny.weight({0, 0}, {0, 0}), kInf);
  const auto huge = kernel<2>({1e200, 1e200}, "gaussian");
  EXPECT_EQ(huge.norm(), 0.0);
  EXPECT_TRUE(Kernel<1>::make({5e-324}, "quartic", 4.0));
}

}  // namespace
}  // namespace vorel::spatial
