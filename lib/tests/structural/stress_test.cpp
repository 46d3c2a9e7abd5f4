#include "structural/stress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "structural/fault_plane.h"
#include "structural/geological_axis.h"
#include "structural/geological_plane.h"
#include "structural/slickenline.h"
#include "test_support.h"

namespace vorel::structural {
namespace {

using algebra::Vector3;

using vorel::test_support::kInf;
using vorel::test_support::kNaN;

ReducedStressTensor tensor_of(double t1, double p1, double t3, double p3, double phi,
                              double sigma1 = 1.0, double sigma3 = 0.0) {
  auto t = ReducedStressTensor::make(t1, p1, t3, p3, phi, sigma1, sigma3);
  EXPECT_TRUE(t) << (t ? "" : t.error().message());
  return *t;
}

// S1 vertical, S3 horizontal toward East: normal faulting.
ReducedStressTensor normal_faulting() { return tensor_of(0, 90, 90, 0, 0.5); }

FaultPlane fault(double dip_dir, double dip, std::vector<GeologicalAxis> lines,
                 std::int8_t sense = 1) {
  std::vector<Slickenline> slickenlines;
  for (const GeologicalAxis& axis : lines) {
    slickenlines.push_back(Slickenline::from_axis(sense, axis));
  }
  auto f = FaultPlane::make(std::move(slickenlines), dip_dir, dip);
  EXPECT_TRUE(f);
  return *f;
}

TEST(ReducedStressTensor, RefusalsAndTheirTexts) {
  struct Case {
    double t1, p1, t3, p3, phi, sigma1, sigma3;
    const char* message;  // nullptr: accepted
  };
  const Case cases[] = {
      {0, 0, 91, 0, 0.5, 1, 0, nullptr},  // exactly 91 degrees apart
      {0, 0, 91.0000001, 0, 0.5, 1, 0,
       "S1 and S3 axes must be sub-orthogonal: 91.000 degrees apart, expected within 1.000 of 90"},
      {0, 0, 271, 0, 0.5, 1, 0, nullptr},  // 89.00000000000003 degrees apart
      {0, 0, 271.0000001, 0, 0.5, 1, 0,
       "S1 and S3 axes must be sub-orthogonal: 89.000 degrees apart, expected within 1.000 of 90"},
      {0, 0, 0, 0, 0.5, 1, 0,
       "S1 and S3 axes must be sub-orthogonal: 0.000 degrees apart, expected within 1.000 of 90"},
      {0, 0, 90, 0, 1.0000000001, 1, 0, "Phi must be between 0 and 1, got 1.0000000001"},
      {0, 0, 90, 0, kNaN, 1, 0, "Phi must be between 0 and 1, got NaN"},
      {0, 0, 90, 0, -1, 1, 0, "Phi must be between 0 and 1, got -1"},
      {0, 0, 90, 0, -0.0, 1, 0, nullptr},
      {0, 0, 90, 0, 1.0, 1, 0, nullptr},
      {0, 0, 90, 0, 0.5, 1, 1, "Sigma1 must be greater than Sigma3, got sigma1=1, sigma3=1"},
      {0, 0, 90, 0, 0.5, -0.0, 0.0, "Sigma1 must be greater than Sigma3, got sigma1=-0, sigma3=0"},
      {0, 0, 90, 0, 0.5, 2.5, kInf,
       "Sigma1 must be greater than Sigma3, got sigma1=2.5, sigma3=inf"},
      {0, 0, 90, 0, 0.5, kNaN, 0, nullptr},  // a NaN magnitude passes
      // The first failing check in order: orthogonality, then phi, then the magnitudes.
      {0, 0, 0, 0, 2, 0, 0,
       "S1 and S3 axes must be sub-orthogonal: 0.000 degrees apart, expected within 1.000 of 90"},
      {0, 0, 90, 0, 2, 0, 0, "Phi must be between 0 and 1, got 2"},
      {kNaN, 0, 90, 0, 0.5, 1, 0, nullptr},  // a NaN angle passes every check
  };
  for (const Case& c : cases) {
    const auto t = ReducedStressTensor::make(c.t1, c.p1, c.t3, c.p3, c.phi, c.sigma1, c.sigma3);
    if (c.message) {
      ASSERT_FALSE(t) << c.message;
      EXPECT_EQ(t.error().message(), c.message);
    } else {
      EXPECT_TRUE(t) << (t ? "" : t.error().message());
    }
  }
  EXPECT_TRUE(std::signbit(ReducedStressTensor::make(0, 0, 90, 0, -0.0, 1, 0)->phi()));
  EXPECT_EQ(ReducedStressTensor::normalized(0, 0, 90, 0, 0.5)->sigma1(), 1.0);
  EXPECT_EQ(ReducedStressTensor::normalized(0, 0, 90, 0, 0.5)->sigma3(), 0.0);
}

TEST(ReducedStressTensor, WithPhiIsMakeWithThatPhi) {
  const ReducedStressTensor base = tensor_of(123.4, 31.0, 213.4, 0.5, 0.0, 3.0, -1.0);
  const auto changed = base.with_phi(0.30000000000000004);
  ASSERT_TRUE(changed);
  const ReducedStressTensor direct =
      tensor_of(123.4, 31.0, 213.4, 0.5, 0.30000000000000004, 3.0, -1.0);
  EXPECT_EQ(changed->tensor(), direct.tensor());
  EXPECT_EQ(base.with_phi(kNaN).error().message(), "Phi must be between 0 and 1, got NaN");
}

TEST(ReducedStressTensor, AxesAndMatrix) {
  // S1 North, S3 East (both horizontal): S2 points Up.
  const ReducedStressTensor a = tensor_of(0, 0, 90, 0, 0.5);
  EXPECT_EQ(a.s2(), (Vector3{0, 0, 1}));
  const StressMatrix diag_010_5{{{0, 0, 0}, {0, 1, 0}, {0, 0, 0.5}}};
  EXPECT_EQ(a.tensor(), diag_010_5);

  // S1 vertical (pointing down), S3 North: S2 West.
  const ReducedStressTensor b = tensor_of(0, 90, 0, 0, 0.5);
  EXPECT_EQ(b.s1(), (Vector3{0, 6.123233995736766e-17, -1}));
  EXPECT_EQ(b.s2(), (Vector3{-1, 0, 0}));
  const StressMatrix tb = b.tensor();
  EXPECT_EQ(tb[0][0], 0.5);
  EXPECT_EQ(tb[2][2], 1.0);
  const double expected_b[3][3] = {{0.5, 0, 0}, {0, 0, 0}, {0, 0, 1}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(tb[r][c], expected_b[r][c], 1e-15);
  }

  // Magnitudes 3 and 1 with phi 0.5: sigma2 = 2, diag(1, 3, 2) in (East, North, Up).
  const StressMatrix tc = tensor_of(0, 0, 90, 0, 0.5, 3, 1).tensor();
  const double expected_c[3][3] = {{1, 0, 0}, {0, 3, 0}, {0, 0, 2}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(tc[r][c], expected_c[r][c], 1e-15);
  }

  // S1 x S2 points along S3 for a general, not quite orthogonal pair.
  const ReducedStressTensor d = tensor_of(40, 25, 130.5, -0.5, 0.2);
  EXPECT_NEAR(algebra::dot(algebra::cross(d.s1(), d.s2()), d.s3()), 1.0, 2e-4);
  EXPECT_NEAR(algebra::norm(d.s2()), 1.0, 1e-15);

  // A NaN S1 trend gives a matrix of NaN.
  for (const auto& row : tensor_of(kNaN, 0, 90, 0, 0.5).tensor()) {
    for (const double x : row) EXPECT_TRUE(std::isnan(x));
  }
}

TEST(ForwardSolution, NormalFaultingOnA45DegreePlane) {
  const ForwardSolution s = normal_faulting().solve_with_threshold({90, 45}, 1e-05);
  ASSERT_TRUE(s.is_valid);
  EXPECT_NEAR(s.traction.x, 0, 1e-30);
  EXPECT_NEAR(s.traction.y, 2.2e-17, 1e-18);
  EXPECT_EQ(s.traction.z, -0.7071067811865476);
  EXPECT_EQ(s.traction_magnitude, -0.7071067811865476);
  EXPECT_EQ(s.normal_stress_magnitude, -0.5000000000000001);
  EXPECT_EQ(s.shear_stress_magnitude, 0.5);
  EXPECT_EQ(*s.theoretical_rake, -90.0);
  const GeologicalAxis slip = GeologicalAxis::from_versor(*s.theoretical_slickenline);
  EXPECT_EQ(slip.trend, 90.0);
  EXPECT_EQ(slip.plunge, 44.99999999999999);
  EXPECT_EQ(*s.slip_tendency, 0.7071067811865475);
  EXPECT_EQ(*s.deformation_index, -0.29289321881345254);

  // The same with magnitudes 3 and 1: the slip is unchanged, the stresses scale.
  const ForwardSolution m =
      tensor_of(0, 90, 90, 0, 0.5, 3, 1).solve_with_threshold({90, 45}, 1e-05);
  EXPECT_EQ(*m.theoretical_rake, -90.0);
  EXPECT_EQ(*m.theoretical_slickenline, *s.theoretical_slickenline);
  EXPECT_EQ(*m.slip_tendency, 0.4472135954999579);
  EXPECT_EQ(*m.deformation_index, -0.5527864045000421);
  EXPECT_EQ(m.shear_stress_magnitude, 1.0);

  // A plane dipping 60 toward North.
  const ForwardSolution n = normal_faulting().solve_with_threshold({0, 60}, 1e-05);
  EXPECT_EQ(*n.theoretical_rake, -90.00000000000001);
  const GeologicalAxis n_slip = GeologicalAxis::from_versor(*n.theoretical_slickenline);
  EXPECT_NEAR(n_slip.trend, 8e-15, 1e-14);
  EXPECT_EQ(n_slip.plunge, 59.99999999999999);
}

TEST(ForwardSolution, AnyScaleOfTheMagnitudes) {
  // The stresses are linear in the magnitudes and the slip does not depend on their scale, so
  // magnitudes 2^k and -2^k must give the solution of 1 and -1 with every stress times 2^k (to
  // one rounding where that is subnormal) and the same rake, slip and ratios, for every k the
  // doubles hold: near 2^512 and beyond, the plain norms would overflow, near 2^-512 and below
  // they would underflow, and below 2^-1022 the matrix itself would be rounded to the
  // subnormal grid.
  const GeologicalPlane plane{110, 50};
  const auto solve = [&](double m, double threshold) {
    return tensor_of(10, 30, 100, 0, 0.3, m, -m).solve_with_threshold(plane, threshold);
  };
  const ForwardSolution unit = solve(1, 0);
  ASSERT_TRUE(unit.is_valid);
  const auto times = [](const Vector3& v, int k) {
    return Vector3{std::ldexp(v.x, k), std::ldexp(v.y, k), std::ldexp(v.z, k)};
  };
  for (const int k :
       {-1074, -1060, -1000, -600, -513, -511, -200, 3, 200, 511, 512, 513, 664, 1023}) {
    const double m = std::ldexp(1.0, k);
    const ForwardSolution s = solve(m, 0);
    ASSERT_TRUE(s.is_valid) << k;
    EXPECT_EQ(s.traction, times(unit.traction, k)) << k;
    EXPECT_EQ(s.normal_stress, times(unit.normal_stress, k)) << k;
    EXPECT_EQ(s.shear_stress, times(unit.shear_stress, k)) << k;
    EXPECT_EQ(s.traction_magnitude, std::ldexp(unit.traction_magnitude, k)) << k;
    EXPECT_EQ(s.normal_stress_magnitude, std::ldexp(unit.normal_stress_magnitude, k)) << k;
    EXPECT_EQ(s.shear_stress_magnitude, std::ldexp(unit.shear_stress_magnitude, k)) << k;
    EXPECT_EQ(*s.theoretical_rake, *unit.theoretical_rake) << k;
    EXPECT_EQ(*s.theoretical_slickenline, *unit.theoretical_slickenline) << k;
    EXPECT_EQ(*s.slip_tendency, *unit.slip_tendency) << k;
    EXPECT_EQ(*s.deformation_index, *unit.deformation_index) << k;
    // Validity is decided on the shear magnitude the solution reports.
    const double shear = s.shear_stress_magnitude;
    EXPECT_FALSE(solve(m, shear).is_valid) << k;
    EXPECT_TRUE(solve(m, std::nextafter(shear, 0.0)).is_valid) << k;
  }
  // The largest magnitudes: the stresses are finite wherever their true values are.
  const double largest = std::numeric_limits<double>::max();
  const ForwardSolution huge = solve(largest, 1e-05);
  ASSERT_TRUE(huge.is_valid);
  EXPECT_TRUE(std::isfinite(huge.traction_magnitude) && std::isfinite(huge.shear_stress_magnitude));
  EXPECT_NEAR(*huge.theoretical_rake, *unit.theoretical_rake, 1e-12);
}

TEST(ForwardSolution, ThresholdDecidesValidity) {
  // A horizontal plane under a vertical S1 has no shear worth the name.
  const ForwardSolution h = normal_faulting().solve_with_threshold({0, 0}, 1e-05);
  EXPECT_FALSE(h.is_valid);
  EXPECT_FALSE(h.theoretical_rake || h.theoretical_slickenline || h.slip_tendency ||
               h.deformation_index);
  EXPECT_NEAR(h.traction.z, -1.0, 1e-15);
  EXPECT_EQ(h.traction_magnitude, -1.0);
  EXPECT_EQ(h.normal_stress_magnitude, -1.0);
  // A threshold equal to the shear, or NaN, makes the solution invalid.
  EXPECT_FALSE(normal_faulting().solve_with_threshold({90, 45}, 0.5).is_valid);
  EXPECT_FALSE(normal_faulting().solve_with_threshold({90, 45}, kNaN).is_valid);
  // A negative threshold validates even a zero shear, whose slip is then NaN, not a failure.
  const ForwardSolution z = tensor_of(0, 0, 90, 0, 0.5).solve_with_threshold({0, 0}, -1.0);
  EXPECT_TRUE(z.is_valid);
  EXPECT_EQ(z.shear_stress_magnitude, 0.0);
  EXPECT_TRUE(std::isnan(*z.theoretical_rake));
  // NaN angles give an invalid solution of NaN fields.
  const ForwardSolution nan = normal_faulting().solve_with_threshold({kNaN, 45}, 1e-05);
  EXPECT_FALSE(nan.is_valid);
  EXPECT_TRUE(std::isnan(nan.traction_magnitude));
}

TEST(ForwardSolution, ReverseFaultingSlipsUpDip) {
  const ForwardSolution s = tensor_of(90, 0, 0, 90, 0.5).solve_with_threshold({90, 30}, 1e-05);
  ASSERT_TRUE(s.is_valid);
  EXPECT_EQ(*s.theoretical_rake, 90.00000000000001);
  const GeologicalAxis slip = GeologicalAxis::from_versor(*s.theoretical_slickenline);
  EXPECT_EQ(slip.trend, 270.0);
  EXPECT_EQ(slip.plunge, -29.999999999999996);
}

TEST(Misfit, OfOneFault) {
  const ReducedStressTensor t = normal_faulting();
  struct Case {
    std::vector<GeologicalAxis> lines;
    std::int8_t sense;
    double misfit;
  };
  const Case cases[] = {
      {{{90, 45}}, 1, 0.0},  // down-dip
      {{{90, 45}}, -1, 0.0},
      {{{270, -45}}, 1, 180.0},       // up-dip, against the predicted slip
      {{{270, -45}}, -1, 0.0},        // the same line read the other way round
      {{{0, 0}}, 1, 90.0},            // along strike
      {{{90, 45}, {0, 0}}, 1, 45.0},  // every slickenline counts alike
  };
  for (const Case& c : cases) {
    const auto m = t.misfit_on(fault(90, 45, c.lines, c.sense));
    ASSERT_TRUE(m);
    EXPECT_NEAR(*m, c.misfit, 1e-6) << c.lines.front().trend << " " << c.sense;
  }
  // Not scored: a horizontal fault (no slip predicted), a fault without slickenline, and a
  // slickenline of NaN components (its misfit would be NaN).
  EXPECT_FALSE(t.misfit_on(fault(0, 0, {{0, 0}})));
  EXPECT_FALSE(t.misfit_on(fault(90, 45, {})));
  EXPECT_FALSE(t.misfit_on(fault(90, 45, {{kNaN, 45}})));
}

TEST(Misfit, SummaryWithAndWithoutWeights) {
  const ReducedStressTensor t = normal_faulting();
  // Misfits 0, 90 and not scored.
  const std::vector<FaultPlane> faults = {fault(90, 45, {{90, 45}}), fault(90, 45, {{0, 0}}),
                                          fault(0, 0, {{0, 0}})};
  struct Case {
    std::vector<double> weights;  // empty: no weights
    bool present;
    double mean;
    std::uint64_t scored;
    double ess;
  };
  const Case cases[] = {
      {{}, true, 45.0, 2, 2.0},
      {{1, 3, 5}, true, 67.5, 2, 1.6},
      {{1, 0, 5}, true, 0.0, 1, 1.0},
      {{1, -0.0, 5}, true, 0.0, 1, 1.0},
      // Weights whose squares underflow: the largest weight is on the fault not scored, or
      // there is none, and the sample size is still Kish's, not inf or NaN.
      {{1.4e-162, 1.4e-162, 1}, true, 45.0, 2, 2.0},
      {{1e-200, 1e-200, 1e-200}, true, 45.0, 2, 2.0},
      {{5e-324, 5e-324, 1}, true, 45.0, 2, 2.0},
      {{1e-200, 3e-200, 1}, true, 67.5, 2, 1.6},
      {{0x1p-484, 0x1p-484, 1}, true, 45.0, 2, 2.0},  // the smallest squares summed plainly
      {{0, 0, 0}, false, 0, 0, 0},
      {{1, 1}, false, 0, 0, 0},
      {{1, -1, 1}, false, 0, 0, 0},
      {{1, kNaN, 1}, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const auto s = c.weights.empty() ? t.misfit_summary(faults)
                                     : t.misfit_summary(faults, std::span<const double>(c.weights));
    ASSERT_EQ(s.has_value(), c.present) << c.weights.size();
    if (!c.present) continue;
    EXPECT_NEAR(s->mean_misfit_degrees, c.mean, 1e-6);
    EXPECT_EQ(s->faults_scored, c.scored);
    EXPECT_NEAR(s->effective_sample_size, c.ess, 1e-12);
  }
  // Unweighted, the sample size is exactly the count.
  EXPECT_EQ(t.misfit_summary(faults)->effective_sample_size, 2.0);

  // An infinite weight passes, and gives NaN mean and sample size.
  const std::vector<double> infinite = {kInf, 1, 1};
  const auto s = t.misfit_summary(faults, std::span<const double>(infinite));
  ASSERT_TRUE(s);
  EXPECT_TRUE(std::isnan(s->mean_misfit_degrees));
  EXPECT_TRUE(std::isnan(s->effective_sample_size));
  EXPECT_EQ(s->faults_scored, 2u);

  // No faults: absent, with or without (empty) weights.
  EXPECT_FALSE(t.misfit_summary({}));
  EXPECT_FALSE(t.misfit_summary({}, std::span<const double>()));
}

TEST(Misfit, NaNMisfitsAreNotScored) {
  const ReducedStressTensor t = normal_faulting();
  const std::vector<FaultPlane> faults = {fault(90, 45, {{kNaN, 45}}), fault(90, 45, {{0, 0}})};
  const auto s = t.misfit_summary(faults);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->faults_scored, 1u);
  EXPECT_NEAR(s->mean_misfit_degrees, 90.0, 1e-6);
  // Only a NaN fault: nothing scored.
  EXPECT_FALSE(t.misfit_summary(std::span<const FaultPlane>(faults).first(1)));
}

TEST(Misfit, AgreesWithTheForwardSolutionBitForBit) {
  // misfit_on rebuilds the plane's geometry once and resolves from it; the result must be the
  // angle to the forward solution's slip vector, to the last bit.
  const ReducedStressTensor t = tensor_of(37.5, 12.25, 127.5, -0.5, 0.3);
  for (double dd = 0; dd < 360; dd += 23.5) {
    for (double dip = 5; dip < 90; dip += 11.0) {
      const ForwardSolution s = t.solve_with_threshold({dd, dip}, kMisfitShearThreshold);
      ASSERT_TRUE(s.is_valid);
      const double line_rake = 17.0;
      const Vector3 line = GeologicalPlane{dd, dip}.rake_to_versor(line_rake);
      auto f = FaultPlane::make({Slickenline{line, 1}}, dd, dip);
      ASSERT_TRUE(f);
      double c = algebra::dot(line, *s.theoretical_slickenline);
      if (c > 1.0) c = 1.0;
      if (c < -1.0) c = -1.0;
      EXPECT_EQ(*t.misfit_on(*f), std::acos(c) * algebra::kRadToDeg);
      // The predicted slip is GeologicalPlane::rake_to_versor of the predicted rake.
      const GeologicalPlane plane{dd, dip};
      EXPECT_EQ(*s.theoretical_slickenline, plane.rake_to_versor(*s.theoretical_rake));
    }
  }
}

}  // namespace
}  // namespace vorel::structural
