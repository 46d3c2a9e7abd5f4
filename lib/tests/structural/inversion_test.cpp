#include "structural/inversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "algebra/angles.h"
#include "structural/fault_plane.h"
#include "structural/geological_axis.h"
#include "structural/geological_plane.h"
#include "structural/misfit.h"
#include "structural/search_grid.h"
#include "structural/slickenline.h"
#include "structural/stress.h"
#include "test_support.h"

namespace vorel::structural::inversion {
namespace {

using algebra::Vector3;

using vorel::test_support::kInf;
using vorel::test_support::kNaN;

// ---------------------------------------------------------------------------------------------
// A search written out the plain way, for comparison: every orientation of the search's own
// grid enumerated into a list first, every candidate built from its axes and phi and scored
// with misfit_summary into a list, the list stably sorted.

struct Orientation {
  GeologicalAxis s1, s3;
};

std::vector<Orientation> all_orientations(double a) {
  std::vector<Orientation> out;
  for_each_orientation(a, [&out](const GeologicalAxis& s1, const GeologicalAxis& s3) {
    out.push_back({s1, s3});
  });
  return out;
}

std::optional<InversionResult> plain_search(std::span<const FaultPlane> faults,
                                            std::optional<std::span<const double>> weights,
                                            double a, double f) {
  std::vector<ScoredTensor> scored;
  std::uint64_t tried = 0;
  for (const Orientation& o : all_orientations(a)) {
    for_each_phi(f, [&](double phi) {
      ++tried;
      const auto t = ReducedStressTensor::make(o.s1.trend, o.s1.plunge, o.s3.trend, o.s3.plunge,
                                               phi, 1.0, 0.0);
      if (t) {
        if (const auto s = t->misfit_summary(faults, weights)) {
          scored.push_back(
              {*t, s->mean_misfit_degrees, s->faults_scored, s->effective_sample_size});
        }
      }
    });
  }
  if (scored.empty()) return std::nullopt;
  std::stable_sort(scored.begin(), scored.end(), ranks_before);
  InversionResult r{scored[0], {}, tried, scored.size()};
  for (std::size_t i = 1; i < scored.size() && i < 6; ++i) r.runners_up.push_back(scored[i]);
  return r;
}

// ---------------------------------------------------------------------------------------------

bool same_bits(double x, double y) {
  return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
}
bool same_bits(const Vector3& x, const Vector3& y) {
  return same_bits(x.x, y.x) && same_bits(x.y, y.y) && same_bits(x.z, y.z);
}

::testing::AssertionResult identical(const ScoredTensor& x, const ScoredTensor& y) {
  if (same_bits(x.tensor.s1(), y.tensor.s1()) && same_bits(x.tensor.s2(), y.tensor.s2()) &&
      same_bits(x.tensor.s3(), y.tensor.s3()) && same_bits(x.tensor.phi(), y.tensor.phi()) &&
      same_bits(x.mean_misfit_degrees, y.mean_misfit_degrees) &&
      x.faults_scored == y.faults_scored &&
      same_bits(x.effective_sample_size, y.effective_sample_size)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "mean " << x.mean_misfit_degrees << " vs " << y.mean_misfit_degrees << ", phi "
         << x.tensor.phi() << " vs " << y.tensor.phi() << ", scored " << x.faults_scored << " vs "
         << y.faults_scored << ", ess " << x.effective_sample_size << " vs "
         << y.effective_sample_size;
}

::testing::AssertionResult identical(const std::optional<InversionResult>& x,
                                     const std::optional<InversionResult>& y) {
  if (x.has_value() != y.has_value()) return ::testing::AssertionFailure() << "presence differs";
  if (!x) return ::testing::AssertionSuccess();
  if (x->candidates_tried != y->candidates_tried || x->candidates_scored != y->candidates_scored) {
    return ::testing::AssertionFailure()
           << "counts " << x->candidates_tried << "/" << x->candidates_scored << " vs "
           << y->candidates_tried << "/" << y->candidates_scored;
  }
  if (auto r = identical(x->best, y->best); !r) return r << " (best)";
  if (x->runners_up.size() != y->runners_up.size()) {
    return ::testing::AssertionFailure() << "runner-up counts differ";
  }
  for (std::size_t i = 0; i < x->runners_up.size(); ++i) {
    if (auto r = identical(x->runners_up[i], y->runners_up[i]); !r) {
      return r << " (runner-up " << i << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

// A fault of the given attitude whose slickenline has the given rake.
FaultPlane fault_with_rake(double dip_dir, double dip, double rake, std::int8_t sense = 1) {
  const Vector3 v = GeologicalPlane{dip_dir, dip}.rake_to_versor(rake);
  auto f = FaultPlane::make({Slickenline{v, sense}}, dip_dir, dip);
  EXPECT_TRUE(f);
  return *f;
}

FaultPlane fault_with_line(double dip_dir, double dip, Vector3 line, std::int8_t sense = 1) {
  auto f = FaultPlane::make({Slickenline{line, sense}}, dip_dir, dip);
  EXPECT_TRUE(f) << f.error().message();
  return *f;
}

std::vector<FaultPlane> random_faults(std::mt19937_64& rng, std::size_t n) {
  std::uniform_real_distribution<double> dd(0.0, 360.0), dip(1.0, 89.0), rake(-180.0, 180.0);
  std::bernoulli_distribution known(0.7);
  std::vector<FaultPlane> faults;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = dd(rng), p = dip(rng), r = rake(rng);
    faults.push_back(fault_with_rake(d, p, r, known(rng) ? 1 : -1));
  }
  return faults;
}

// Faults whose slickenlines are the slip the tensor predicts on random planes.
std::vector<FaultPlane> faults_from_tensor(const ReducedStressTensor& t, std::mt19937_64& rng,
                                           std::size_t n) {
  std::uniform_real_distribution<double> dd(0.0, 360.0), dip(5.0, 85.0);
  std::vector<FaultPlane> faults;
  while (faults.size() < n) {
    const GeologicalPlane plane{dd(rng), dip(rng)};
    const ForwardSolution s = t.solve_with_threshold(plane, 1e-3);
    if (s.is_valid) {
      faults.push_back(fault_with_line(plane.dip_dir, plane.dip_angle, *s.theoretical_slickenline));
    }
  }
  return faults;
}

TEST(Search, EnumerationCounts) {
  const std::vector<FaultPlane> one = {fault_with_rake(10, 60, 20)};
  struct Case {
    double a, f;
    std::uint64_t tried;
  };
  const Case cases[] = {
      {10.0, 0.1, 71280},                // plunges 0..90, trends 0..350, rolls 0..170, 11 phi
      {7.0, 1.0, 13u * 52u * 26u * 2u},  // plunge 90 is beyond 84 + 7
      {90.0, 1.0, 16u * 2u},
      {360.0, 0.05, 21},
      {360.0, 0.1, 11},
      {360.0, 0.3, 4},
      {360.0, 1.0, 2},
      {360.0, 2.0, 1},
      {1000.0, 2.0, 1},
      {10.0000000001, 1.0, 36u * 10u * 18u * 2u},  // still visits plunge 90
  };
  for (const Case& c : cases) {
    const auto r = invert(one, c.a, c.f);
    ASSERT_TRUE(r) << c.a << " " << c.f;
    EXPECT_EQ(r->candidates_tried, c.tried) << c.a << " " << c.f;
  }
  EXPECT_EQ(candidate_count(10.0000000001, 1.0), 36u * 9u * 18u * 2u);  // the closed form does not
}

TEST(Search, OneOrientationAtLargeSteps) {
  // S1 North and S3 West, each horizontal; phi 0, 0.3, 0.6, 0.8999999999999999.
  const std::vector<FaultPlane> faults = {fault_with_rake(90, 45, -90),
                                          fault_with_rake(10, 60, 20)};
  const auto r = invert(faults, 360.0, 0.3);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->candidates_scored, 4u);
  ASSERT_EQ(r->runners_up.size(), 3u);
  std::set<double> phis = {r->best.tensor.phi()};
  for (const ScoredTensor& s : r->runners_up) phis.insert(s.tensor.phi());
  EXPECT_EQ(phis, (std::set<double>{0.0, 0.3, 0.6, 0.8999999999999999}));
  const GeologicalAxis s1 = GeologicalAxis::from_versor(r->best.tensor.s1());
  const GeologicalAxis s3 = GeologicalAxis::from_versor(r->best.tensor.s3());
  EXPECT_EQ(s1.trend, 0.0);
  EXPECT_EQ(s1.plunge, 0.0);
  EXPECT_EQ(s3.trend, 270.0);
  EXPECT_NEAR(s3.plunge, 0.0, 1e-13);

  // One candidate: no runner-up.
  const auto single = invert(faults, 360.0, 2.0);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->candidates_scored, 1u);
  EXPECT_TRUE(single->runners_up.empty());
  EXPECT_EQ(single->best.tensor.phi(), 0.0);
}

TEST(Search, SteepAndShallowS1AxesAndHorizontalS3) {
  // Every candidate is scored on a fault that has a slip for all of them, and for an S1 of
  // plunge at most 89 the S3 axis is horizontal or points up.
  for (const Orientation& o : all_orientations(10.0)) {
    if (o.s1.plunge <= 89.0) {
      EXPECT_LE(o.s3.plunge, 1e-13) << o.s1.trend << " " << o.s1.plunge;
    }
  }
  EXPECT_EQ(all_orientations(90.0).size(), 16u);
  EXPECT_EQ(all_orientations(7.0).size(), 13u * 52u * 26u);
}

TEST(Search, NothingToScore) {
  const std::vector<FaultPlane> faults = {fault_with_rake(90, 45, -90)};
  EXPECT_FALSE(invert({}, 10.0, 0.1));
  const std::vector<double> zeros = {0.0};
  EXPECT_FALSE(invert_weighted(faults, zeros, 10.0, 0.1));
  const std::vector<double> too_many = {1.0, 1.0};
  EXPECT_FALSE(invert_weighted(faults, too_many, 30.0, 0.5));
  const std::vector<double> negative = {-1.0};
  EXPECT_FALSE(invert_weighted(faults, negative, 30.0, 0.5));
  // A fault whose slickenline is NaN never scores: it is as if it were not there.
  const std::vector<FaultPlane> nan_only = {fault_with_line(90, 45, {kNaN, kNaN, kNaN})};
  EXPECT_FALSE(invert(nan_only, 30.0, 0.5));
  // A fault with a NaN attitude predicts no slip under any candidate.
  const std::vector<FaultPlane> nan_plane = {fault_with_line(kNaN, 45, {0, 1, 0})};
  EXPECT_FALSE(invert(nan_plane, 30.0, 0.5));
}

TEST(Ranking, OrderOfKeys) {
  const ReducedStressTensor t = *ReducedStressTensor::normalized(0, 0, 90, 0, 0.5);
  const auto st = [&](double mean, double ess) { return ScoredTensor{t, mean, 1, ess}; };
  // Mean first (ascending), then sample size (descending); numeric equality.
  EXPECT_TRUE(ranks_before(st(1, 1), st(2, 5)));
  EXPECT_TRUE(ranks_before(st(1, 5), st(1, 2)));
  EXPECT_FALSE(ranks_before(st(1, 2), st(1, 2)));
  EXPECT_FALSE(ranks_before(st(0.0, 2), st(-0.0, 2)));
  EXPECT_FALSE(ranks_before(st(-0.0, 2), st(0.0, 2)));
  // Infinities are numbers on both keys: +inf equals +inf, a larger sample ranks first.
  // Only NaN sorts after every number, and ties with NaN.
  struct Case {
    double mean_x, ess_x, mean_y, ess_y;
    bool x_first, y_first;
  };
  const Case cases[] = {
      {170, 1, kInf, 9, true, false},   // an infinite mean after every finite one
      {kInf, 1, kNaN, 9, true, false},  // and before NaN
      {170, 1, kNaN, 9, true, false},
      {kInf, 9, kInf, 1, true, false},  // equal infinite means: by the sample size
      {kNaN, 9, kNaN, 1, true, false},  // equal NaN means too
      {kNaN, 1, kNaN, 1, false, false},
      {3, kInf, 3, 0.5, true, false},    // an infinite sample size first
      {3, kInf, 3, kInf, false, false},  // and equal to another
      {3, kInf, 3, kNaN, true, false},   // a NaN sample size last
      {3, 0.5, 3, kNaN, true, false},
      {3, kNaN, 3, kNaN, false, false},
      {kNaN, kInf, kNaN, kNaN, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ranks_before(st(c.mean_x, c.ess_x), st(c.mean_y, c.ess_y)), c.x_first)
        << c.mean_x << " " << c.ess_x << " vs " << c.mean_y << " " << c.ess_y;
    EXPECT_EQ(ranks_before(st(c.mean_y, c.ess_y), st(c.mean_x, c.ess_x)), c.y_first)
        << c.mean_y << " " << c.ess_y << " vs " << c.mean_x << " " << c.ess_x;
  }
}

TEST(Search, RecoversATensorOnTheGrid) {
  // A candidate of the grid at a = 30: S1 at trend 30, plunge 0, S3 at roll 60, phi 0.5.
  std::vector<Orientation> at_trend_30;
  for (const Orientation& o : all_orientations(30.0)) {
    if (o.s1.trend == 30.0 && o.s1.plunge == 0.0) at_trend_30.push_back(o);
  }
  ASSERT_EQ(at_trend_30.size(), 6u);  // rolls 0, 30, ..., 150
  const Orientation* target = &at_trend_30[2];
  const ReducedStressTensor truth = *ReducedStressTensor::normalized(
      target->s1.trend, target->s1.plunge, target->s3.trend, target->s3.plunge, 0.5);
  std::mt19937_64 rng(7);
  const std::vector<FaultPlane> faults = faults_from_tensor(truth, rng, 25);
  const auto r = invert(faults, 30.0, 0.25);
  ASSERT_TRUE(r);
  EXPECT_TRUE(same_bits(r->best.tensor.s1(), truth.s1()));
  EXPECT_TRUE(same_bits(r->best.tensor.s3(), truth.s3()));
  EXPECT_EQ(r->best.tensor.phi(), 0.5);
  EXPECT_LT(r->best.mean_misfit_degrees, 1e-5);
  EXPECT_EQ(r->best.faults_scored, 25u);
  // The same tensor reached from trend 210 with the mirrored roll comes next.
  ASSERT_EQ(r->runners_up.size(), 5u);
  const ScoredTensor& second = r->runners_up[0];
  const GeologicalAxis s1 = GeologicalAxis::from_versor(second.tensor.s1());
  EXPECT_NEAR(s1.trend, 210.0, 1e-9);
  EXPECT_NEAR(std::fabs(algebra::dot(second.tensor.s3(), truth.s3())), 1.0, 1e-12);
  EXPECT_NEAR(second.mean_misfit_degrees, r->best.mean_misfit_degrees, 1e-5);
}

TEST(Search, MatchesTheStableSortOfEveryCandidateWithAndWithoutPruning) {
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> weight(0.0, 3.0);
  for (int round = 0; round < 6; ++round) {
    const std::size_t n = 5 + static_cast<std::size_t>(round) * 7;
    const std::vector<FaultPlane> faults = random_faults(rng, n);
    std::vector<double> weights(n);
    for (double& w : weights) w = weight(rng);
    weights[0] = 0.0;  // never solved
    if (n > 3) weights[3] = -0.0;
    // Weights whose squares underflow beside the others: candidates that score only those
    // rank by a sample size that is right, not infinite.
    std::vector<double> tiny(weights);
    for (std::size_t i = 1; i < n; i += 2) tiny[i] *= 1e-170;
    tiny[n - 1] = 5e-324;
    const double a = round % 2 == 0 ? 30.0 : 45.0;
    const double f = round % 3 == 0 ? 0.25 : 0.2;
    const std::optional<std::span<const double>> variants[] = {std::nullopt, weights, tiny};
    for (std::size_t v = 0; v < std::size(variants); ++v) {
      const std::optional<std::span<const double>>& w = variants[v];
      const auto plain = plain_search(faults, w, a, f);
      const auto pruned = search(faults, w, a, f, Pruning::On);
      const auto exhaustive = search(faults, w, a, f, Pruning::Off);
      EXPECT_TRUE(identical(pruned, plain)) << "round " << round << " weights " << v;
      EXPECT_TRUE(identical(exhaustive, plain)) << "round " << round << " weights " << v;
    }
  }
}

TEST(MisfitFloor, ChordStaysBelowTheMisfitToWithinRounding) {
  // The pruning search rules candidates out with lower bounds of the misfit's angles from the
  // chord between the shear direction u and each slickenline, lowered by 1e-5 radians: for a
  // line pointing away from u, pi less an upper bound of the angle to its reverse; for several,
  // the mean of the lines' bounds. (Each is at least the chord itself.) The misfit they stand
  // for is the angle to the slip rebuilt from u's rake. Their difference must stay far inside
  // that slack, also where the rake's arc cosine is at its worst (u along the strike) and where
  // the misfit is 0, 90 or 180.
  std::mt19937_64 rng(77);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double worst_one = -1.0, worst_mean = -1.0;
  Vector3 previous{0.0, 0.0, 1.0};  // the slickenline of the sample before, a second line
  for (int i = 0; i < 200000; ++i) {
    const GeologicalPlane plane{360.0 * unit(rng), 180.0 * unit(rng)};
    const detail::PlaneFrame frame = detail::PlaneFrame::of(plane);
    // The in-plane direction: anywhere, or within 10^-k radians of the strike or its reverse.
    double alpha = 2.0 * M_PI * unit(rng);
    if (i % 3 == 1) alpha = (i % 2 ? M_PI : 0.0) + (unit(rng) - 0.5) * std::pow(10.0, -(i % 17));
    const Vector3 updip = -frame.down_dip;
    const Vector3 w = std::cos(alpha) * frame.strike + std::sin(alpha) * updip +
                      ((unit(rng) - 0.5) * 1e-12) * frame.normal;
    // A shear stress along w of any magnitude.
    const Vector3 shear = (std::exp(20.0 * (unit(rng) - 0.5)) / algebra::norm(w)) * w;
    const double magnitude = detail::safe_norm(shear);
    const Vector3 slip =
        detail::slip_of_rake(frame, detail::rake_of_shear(frame, shear, magnitude));
    // The slickenline: the slip itself, its reverse, a tiny turn off either or off a right
    // angle to it, or anywhere in the plane.
    const Vector3 across = algebra::cross(frame.normal, slip);
    const double beta = (unit(rng) - 0.5) * std::pow(10.0, -(i % 13));
    Vector3 v;
    switch (i % 6) {
      case 0:
        v = slip;
        break;
      case 1:
        v = -slip;
        break;
      case 2:
        v = std::cos(beta) * slip + std::sin(beta) * across;
        break;
      case 3:
        v = -(std::cos(beta) * slip + std::sin(beta) * across);
        break;
      case 4:
        v = std::cos(beta) * across + std::sin(beta) * slip;
        break;
      default: {
        const double gamma = 2.0 * M_PI * unit(rng);
        v = std::cos(gamma) * frame.strike + std::sin(gamma) * updip;
      }
    }
    v = *algebra::normalize(v);
    for (const std::int8_t sense : {std::int8_t{1}, std::int8_t{-1}}) {
      const Slickenline lines[] = {{v, sense}, {previous, std::int8_t(-sense)}};
      const std::span<const Slickenline> one(lines, 1), two(lines, 2);
      const double misfit_rad = detail::line_misfit(slip, lines[0]) * algebra::kDegToRad;
      worst_one =
          std::max(worst_one, detail::slickenline_angle_floor(shear, magnitude, one) - misfit_rad);
      const double mean_rad = detail::slickenline_misfit(slip, two) * algebra::kDegToRad;
      worst_mean =
          std::max(worst_mean, detail::slickenline_angle_floor(shear, magnitude, two) - mean_rad);
    }
    previous = v;
  }
  // The search lowers the bounds by 1e-5; seen: 2.6e-8, at 0 and 180 degrees alike.
  EXPECT_LT(worst_one, 1e-6) << worst_one;
  EXPECT_LT(worst_mean, 1e-6) << worst_mean;
}

TEST(MisfitFloor, BoundsOfTheAngleOfAChord) {
  // The angle of unit vectors with chord c is 2 asin(c / 2). The lower bound, c times
  // chord_factor_below(c^2), holds from 0 to 2 and the upper one, with chord_tail_above added to
  // the factor, up to sqrt 2 (to within their own rounding, which the search's slack covers),
  // each close where the search leans on it.
  struct Case {
    double degrees;
    double below_within, above_within;  // relative distances to the angle, at most
  };
  const Case cases[] = {
      {0.0, 0.0, 0.0},     {1e-6, 1e-15, 1e-15}, {1.0, 1e-12, 1e-12}, {30.0, 1e-6, 1e-6},
      {60.0, 2e-4, 1e-4},  {89.0, 3e-3, 8e-4},   {90.0, 3e-3, 8e-4},  {120.0, 2e-2, -1.0},
      {150.0, 8e-2, -1.0}, {180.0, 0.19, -1.0},
  };
  for (const Case& c : cases) {
    const long double angle = static_cast<long double>(c.degrees) * (M_PIl / 180.0L);
    const double chord = static_cast<double>(2.0L * sinl(angle / 2.0L));
    const long double exact = 2.0L * asinl(static_cast<long double>(chord) / 2.0L);
    const long double rounding = 1e-15L * exact;
    const double c2 = chord * chord;
    const long double below = chord * detail::chord_factor_below(c2);
    EXPECT_LE(below, exact + rounding) << c.degrees;
    EXPECT_LE(exact - below, c.below_within * exact) << c.degrees;
    if (c.above_within < 0.0) continue;  // beyond sqrt 2
    const long double above =
        chord * (detail::chord_factor_below(c2) + detail::chord_tail_above(c2));
    EXPECT_GE(above, exact - rounding) << c.degrees;
    EXPECT_LE(above - exact, c.above_within * exact) << c.degrees;
  }
}

TEST(Search, PruningIsExactOnAwkwardFaultSets) {
  // Many small searches, each compared with the exhaustive one: undetermined senses, faults of
  // several slickenlines, slickenlines that are not unit vectors or NaN, zero and widely
  // spread weights, and near-duplicate faults that make close ties among the best six.
  std::mt19937_64 rng(424242);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int round = 0; round < 40; ++round) {
    std::vector<FaultPlane> faults = random_faults(rng, 4 + static_cast<std::size_t>(round) % 23);
    if (round % 5 == 0) faults.push_back(faults.front());  // an exact duplicate
    if (round % 7 == 1) {
      const double dd = 360.0 * unit(rng), dip = 90.0 * unit(rng);
      const GeologicalPlane plane{dd, dip};
      auto f = FaultPlane::make(
          {Slickenline{plane.rake_to_versor(10), 1}, Slickenline{plane.rake_to_versor(170), -1},
           Slickenline{plane.rake_to_versor(-60), 1}},
          dd, dip);
      faults.push_back(*f);
    }
    if (round % 7 == 2) faults.push_back(fault_with_line(30, 60, {0.0, 0.0, kNaN}));
    if (round % 7 == 3) {  // a slickenline of length 1.5 in the plane
      const Vector3 v = GeologicalPlane{120, 35}.rake_to_versor(-75);
      faults.push_back(fault_with_line(120, 35, 1.5 * v));
    }
    std::vector<double> weights(faults.size());
    for (double& w : weights) w = unit(rng) < 0.15 ? 0.0 : std::exp(6.0 * (unit(rng) - 0.5));
    // Now and then weights whose squares underflow beside the largest, subnormal ones too.
    if (round % 4 == 2) {
      for (std::size_t i = 0; i < weights.size(); i += 3) weights[i] *= 1e-170;
      weights.back() = 5e-324;
    }
    const double a = round % 2 ? 20.0 : 30.0;
    const double f = round % 3 ? 0.2 : 0.125;
    for (const bool weighted : {false, true}) {
      const std::optional<std::span<const double>> w =
          weighted ? std::optional<std::span<const double>>(weights) : std::nullopt;
      EXPECT_TRUE(
          identical(search(faults, w, a, f, Pruning::On), search(faults, w, a, f, Pruning::Off)))
          << "round " << round << " weighted " << weighted;
    }
  }
}

TEST(Search, PruningIsExactAtTheDefaultSteps) {
  // Near-solutions make the best six close together, where a loose bound would show.
  std::mt19937_64 rng(99);
  const ReducedStressTensor truth = *ReducedStressTensor::normalized(75, 20, 168, 8, 0.35);
  std::vector<FaultPlane> faults = faults_from_tensor(truth, rng, 30);
  const std::vector<FaultPlane> noise = random_faults(rng, 10);
  faults.insert(faults.end(), noise.begin(), noise.end());
  std::vector<double> weights(faults.size());
  std::uniform_real_distribution<double> weight(0.1, 2.0);
  for (double& w : weights) w = weight(rng);
  EXPECT_TRUE(identical(search(faults, std::nullopt, 10.0, 0.1, Pruning::On),
                        search(faults, std::nullopt, 10.0, 0.1, Pruning::Off)));
  EXPECT_TRUE(identical(search(faults, weights, 10.0, 0.1, Pruning::On),
                        search(faults, weights, 10.0, 0.1, Pruning::Off)));
}

// Faults slipping under `truth`, their rakes turned by normal noise of `noise` degrees and a
// share `reversed` of their slickenlines read the other way round, all of sense `sense`.
std::vector<FaultPlane> noisy_faults(const ReducedStressTensor& truth, std::mt19937_64& rng,
                                     std::size_t n, double noise, double reversed,
                                     std::int8_t sense) {
  std::uniform_real_distribution<double> dd(0.0, 360.0), dip(5.0, 85.0), unit(0.0, 1.0);
  std::normal_distribution<double> turn(0.0, noise);
  std::vector<FaultPlane> faults;
  while (faults.size() < n) {
    const GeologicalPlane plane{dd(rng), dip(rng)};
    const ForwardSolution s = truth.solve_with_threshold(plane, 1e-3);
    if (!s.is_valid) continue;
    const double flip = unit(rng) < reversed ? 180.0 : 0.0;
    faults.push_back(fault_with_rake(plane.dip_dir, plane.dip_angle,
                                     *s.theoretical_rake + turn(rng) + flip, sense));
  }
  return faults;
}

TEST(Search, PruningKeepsTheNearTiesOfRepeatedOrientations) {
  // A vertical S1 is enumerated once per trend, and a horizontal one from both of its ends,
  // each time the same line to within rounding. Where the best tensors lie there, the best six
  // hold candidates whose means differ by rounding alone: the closest calls the skip test ever
  // has to make. Its floors are tightest at small misfits and loosest near 90 and 180 degrees,
  // so the faults range from well explained to mostly reversed, of either sense.
  struct Case {
    double s1_plunge, noise, reversed;
    std::int8_t sense;
  };
  const Case cases[] = {{90, 10, 0.0, 1}, {90, 10, 0.0, -1}, {90, 60, 0.3, 1},
                        {0, 10, 0.0, 1},  {0, 60, 0.3, 1},   {0, 40, 0.5, -1}};
  std::mt19937_64 rng(31);
  std::uniform_real_distribution<double> weight(0.5, 2.0);
  for (const Case& c : cases) {
    const ReducedStressTensor truth =
        *ReducedStressTensor::normalized(30, c.s1_plunge, 120, 0, 0.4);
    const std::vector<FaultPlane> faults =
        noisy_faults(truth, rng, 24, c.noise, c.reversed, c.sense);
    std::vector<double> weights(faults.size());
    for (double& w : weights) w = weight(rng);
    for (const bool weighted : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "plunge " << c.s1_plunge << " noise " << c.noise
                                        << " sense " << int{c.sense} << " weighted " << weighted);
      const std::optional<std::span<const double>> w =
          weighted ? std::optional<std::span<const double>>(weights) : std::nullopt;
      const auto pruned = search(faults, w, 30.0, 0.25, Pruning::On);
      ASSERT_TRUE(pruned);
      EXPECT_TRUE(identical(pruned, search(faults, w, 30.0, 0.25, Pruning::Off)));
      EXPECT_TRUE(identical(pruned, plain_search(faults, w, 30.0, 0.25)));
      // The case is as close as meant: two of the best six tie to within rounding.
      std::vector<double> means = {pruned->best.mean_misfit_degrees};
      for (const ScoredTensor& r : pruned->runners_up) means.push_back(r.mean_misfit_degrees);
      bool near_tie = false;
      for (std::size_t i = 1; i < means.size(); ++i) {
        near_tie = near_tie || means[i] - means[i - 1] <= 1e-12 * means[i];
      }
      EXPECT_TRUE(near_tie);
    }
  }
}

TEST(Search, PruningIsExactWhereFaultsGoUnscoredPartWay) {
  // The bound that a candidate's sums must pass falls with each fault the candidate does not
  // score. A fault of NaN attitude scores under no candidate, and a horizontal plane under none
  // whose S1, S2 or S3 is vertical (its shear is below the threshold there). Placed after faults
  // that score, in both passes, with small and large weights, they make the bound fall part way.
  // The faults slip under a vertical S1, whose repeats make the best six near-ties (see
  // PruningKeepsTheNearTiesOfRepeatedOrientations), so that a bound that falls too far shows.
  std::mt19937_64 rng(57);
  const ReducedStressTensor truth = *ReducedStressTensor::normalized(30, 90, 120, 0, 0.4);
  std::vector<FaultPlane> faults = noisy_faults(truth, rng, 20, 10.0, 0.0, 1);
  const FaultPlane no_attitude = fault_with_line(kNaN, 45, {0, 1, 0});
  const FaultPlane horizontal = fault_with_line(30, 0, GeologicalAxis{30, 0}.as_versor());
  for (const std::size_t at : {20, 13, 7, 3}) {
    faults.insert(faults.begin() + static_cast<std::ptrdiff_t>(at),
                  at % 2 ? no_attitude : horizontal);
  }
  faults.push_back(no_attitude);
  std::vector<double> weights(faults.size(), 1.0);
  std::uniform_real_distribution<double> weight(0.5, 2.0);
  for (double& w : weights) w = weight(rng);
  std::vector<double> heavy(weights);  // the unscored faults outweigh the rest
  for (std::size_t i = 0; i < faults.size(); ++i) {
    if (std::isnan(faults[i].dip_dir()) || faults[i].dip_angle() == 0.0) heavy[i] = 40.0;
  }
  const std::optional<std::span<const double>> variants[] = {std::nullopt, weights, heavy};
  for (const double a : {30.0, 20.0}) {
    for (std::size_t v = 0; v < std::size(variants); ++v) {
      const auto pruned = search(faults, variants[v], a, 0.25, Pruning::On);
      EXPECT_TRUE(identical(pruned, search(faults, variants[v], a, 0.25, Pruning::Off)))
          << a << " " << v;
      EXPECT_TRUE(identical(pruned, plain_search(faults, variants[v], a, 0.25))) << a << " " << v;
    }
  }
}

TEST(Search, TiesRankByLargerSampleThenEnumerationOrder) {
  // At a = 90 the vertical S1 is enumerated once per trend with the same S3 rolls: its
  // candidates tie to within rounding, and exact ties keep the enumeration order.
  const std::vector<FaultPlane> one = {fault_with_rake(90, 45, -90)};
  const auto r = invert(one, 90.0, 1.0);
  ASSERT_TRUE(r);
  EXPECT_TRUE(identical(r, plain_search(one, std::nullopt, 90.0, 1.0)));

  // One orientation (S1 North, S3 East-West, S2 vertical) at five phi values, every misfit 0.
  // At phi 0 the stress is uniaxial about S1, which lies in the second plane along its strike:
  // no slip is predicted there, so that candidate, enumerated first, scores one fault of the
  // two and ranks last, behind four that tie on both keys and keep their enumeration order.
  const std::vector<FaultPlane> two = {fault_with_line(100, 90, GeologicalAxis{10, 0}.as_versor()),
                                       fault_with_line(90, 20, GeologicalAxis{90, 20}.as_versor())};
  for (const auto& weights : {std::vector<double>{1.0, 1.0}, std::vector<double>{3.0, 1.0}}) {
    const auto w = search(two, weights, 360.0, 0.25, Pruning::On);
    ASSERT_TRUE(w);
    EXPECT_TRUE(identical(w, plain_search(two, weights, 360.0, 0.25)));
    EXPECT_EQ(w->candidates_tried, 5u);
    EXPECT_EQ(w->candidates_scored, 5u);
    ASSERT_EQ(w->runners_up.size(), 4u);
    std::vector<ScoredTensor> ranked = {w->best};
    ranked.insert(ranked.end(), w->runners_up.begin(), w->runners_up.end());
    const double phis[] = {0.25, 0.5, 0.75, 1.0, 0.0};
    for (std::size_t i = 0; i < ranked.size(); ++i) {
      EXPECT_EQ(ranked[i].mean_misfit_degrees, 0.0) << i;
      EXPECT_EQ(ranked[i].tensor.phi(), phis[i]) << i;
      EXPECT_EQ(ranked[i].faults_scored, i < 4 ? 2u : 1u) << i;
    }
    EXPECT_GT(ranked[3].effective_sample_size, ranked[4].effective_sample_size);
  }
}

TEST(Search, NonFiniteInputsAreDeterministic) {
  std::mt19937_64 rng(5);
  std::vector<FaultPlane> faults = random_faults(rng, 12);
  faults.push_back(fault_with_line(40, 30, {kNaN, 0, 0}));  // a NaN misfit: not scored
  std::vector<double> weights(faults.size(), 1.0);
  const auto unweighted = search(faults, std::nullopt, 45.0, 0.25, Pruning::On);
  EXPECT_TRUE(identical(unweighted, plain_search(faults, std::nullopt, 45.0, 0.25)));
  ASSERT_TRUE(unweighted);
  EXPECT_EQ(unweighted->best.faults_scored, 12u);

  // An infinite weight makes the means of the candidates that score its fault NaN: they rank
  // after every finite one, and the search still ends and repeats itself bit for bit.
  weights[2] = kInf;
  const auto infinite = search(faults, weights, 45.0, 0.25, Pruning::On);
  EXPECT_TRUE(identical(infinite, search(faults, weights, 45.0, 0.25, Pruning::Off)));
  EXPECT_TRUE(identical(infinite, plain_search(faults, weights, 45.0, 0.25)));

  // The same in a case small enough to read: one orientation at five phi values (see
  // TiesRankByLargerSampleThenEnumerationOrder). Only the candidate at phi 0 predicts no slip
  // on the second fault; weighted +inf, that fault makes the four others' means NaN (an
  // infinite weighted sum over an infinite sum of weights), so phi 0 ranks first and the four
  // follow in enumeration order.
  const std::vector<FaultPlane> two = {fault_with_line(100, 90, GeologicalAxis{10, 0}.as_versor()),
                                       fault_with_line(90, 20, GeologicalAxis{90, 20}.as_versor())};
  const std::vector<double> trusted = {1.0, kInf};
  const auto r = search(two, trusted, 360.0, 0.25, Pruning::On);
  ASSERT_TRUE(r);
  EXPECT_TRUE(identical(r, plain_search(two, trusted, 360.0, 0.25)));
  EXPECT_EQ(r->best.tensor.phi(), 0.0);
  EXPECT_EQ(r->best.mean_misfit_degrees, 0.0);
  EXPECT_EQ(r->best.faults_scored, 1u);
  ASSERT_EQ(r->runners_up.size(), 4u);
  const double phis[] = {0.25, 0.5, 0.75, 1.0};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(std::isnan(r->runners_up[i].mean_misfit_degrees)) << i;
    EXPECT_EQ(r->runners_up[i].tensor.phi(), phis[i]) << i;
    EXPECT_EQ(r->runners_up[i].faults_scored, 2u) << i;
  }
}

TEST(Search, WeightsAreRelativeAtAnyScale) {
  std::mt19937_64 rng(11);
  const std::vector<FaultPlane> faults = random_faults(rng, 15);
  std::vector<double> base(faults.size());
  std::uniform_real_distribution<double> weight(0.25, 4.0);
  for (double& w : base) w = weight(rng);
  const auto reference = invert_weighted(faults, base, 45.0, 0.25);
  ASSERT_TRUE(reference);
  // Scaling by a power of two changes no bit, also where the squares would overflow or
  // underflow without the search's own rescaling.
  for (const int k : {-1020, -600, -200, 3, 200, 600, 1000}) {
    std::vector<double> scaled(base);
    for (double& w : scaled) w = std::ldexp(w, k);
    EXPECT_TRUE(identical(invert_weighted(faults, scaled, 45.0, 0.25), reference)) << k;
  }
  // The largest weight on a fault that no candidate scores (horizontal, with S2 vertical in
  // the one orientation of a 360-degree step): the others' squares underflow, and their sample
  // size is still Kish's, the same as for any equal weights.
  std::vector<FaultPlane> few(faults.begin(), faults.begin() + 2);
  few.push_back(fault_with_rake(0, 0, 10));
  for (const double small : {1.4e-162, 1e-200, 5e-324}) {
    const std::vector<double> w = {small, small, 1.0};
    const auto r = invert_weighted(few, w, 360.0, 0.25);
    ASSERT_TRUE(r) << small;
    EXPECT_TRUE(identical(r, plain_search(few, w, 360.0, 0.25))) << small;
    EXPECT_TRUE(identical(r, search(few, w, 360.0, 0.25, Pruning::Off))) << small;
    std::vector<ScoredTensor> ranked = {r->best};
    ranked.insert(ranked.end(), r->runners_up.begin(), r->runners_up.end());
    for (const ScoredTensor& s : ranked) {
      EXPECT_EQ(s.effective_sample_size, static_cast<double>(s.faults_scored)) << small;
    }
  }

  // Any other scale gives the same answer up to rounding.
  std::vector<double> huge(base);
  for (double& w : huge) w *= 1e300;
  const auto h = invert_weighted(faults, huge, 45.0, 0.25);
  ASSERT_TRUE(h);
  EXPECT_NEAR(h->best.mean_misfit_degrees, reference->best.mean_misfit_degrees, 1e-9);
  EXPECT_NEAR(h->best.effective_sample_size, reference->best.effective_sample_size, 1e-9);
}

TEST(Search, SameBitsOnSeveralThreadsAtOnce) {
  std::mt19937_64 rng(3);
  const std::vector<FaultPlane> faults = random_faults(rng, 20);
  std::vector<double> weights(faults.size());
  std::uniform_real_distribution<double> weight(0.0, 1.0);
  for (double& w : weights) w = weight(rng);
  const auto expected = invert_weighted(faults, weights, 20.0, 0.2);
  std::vector<std::optional<InversionResult>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) {
    threads.emplace_back([&] { r = invert_weighted(faults, weights, 20.0, 0.2); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_TRUE(identical(r, expected));
}

}  // namespace
}  // namespace vorel::structural::inversion
