#include "structural/stress_field.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <random>
#include <vector>

#include "spatial/neighbourhood.h"
#include "structural/geological_plane.h"
#include "structural/slickenline.h"
#include "structural/stress.h"
#include "test_support.h"

namespace vorel::structural::stress_field {
namespace {

using spatial::Kernel;
using spatial::SamplingGrid;
using support::u128;

using vorel::test_support::kInf;
using vorel::test_support::kNaN;
// Coarse steps (16 orientations, 5 phi values): every search is quick and still ranks many
// candidates.
constexpr double kStep = 45.0;
constexpr double kPhiStep = 0.25;

// A fault whose slickenline is the slip a fixed tensor predicts on it, turned by `noise`
// degrees of rake: faults that a search explains well.
FaultPlane fault(double dip_dir, double dip, double noise = 0.0) {
  static const ReducedStressTensor truth = *ReducedStressTensor::normalized(75, 20, 165, 0, 0.35);
  const GeologicalPlane plane{dip_dir, dip};
  const ForwardSolution solution = truth.solve_with_threshold(plane, 1e-3);
  EXPECT_TRUE(solution.is_valid);
  const auto line = plane.rake_to_versor(*solution.theoretical_rake + noise);
  return *FaultPlane::make({Slickenline{line, 1}}, dip_dir, dip);
}

template <std::size_t D>
std::vector<LocatedFault<D>> at(const Point<D>& x, std::size_t n) {
  std::vector<LocatedFault<D>> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(
        {fault(static_cast<double>(37 * i % 360), 20.0 + static_cast<double>(i % 6) * 10), x});
  }
  return out;
}

// Faults around a few centres, with noisy slickenlines.
template <std::size_t D>
std::vector<LocatedFault<D>> clustered(std::size_t n, double extent, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> uniform(0.0, extent), dip_dir(0.0, 360.0), dip(15.0, 80.0);
  std::normal_distribution<double> spread(0.0, extent / 10.0), noise(0.0, 10.0);
  std::vector<Point<D>> centres(3);
  for (auto& c : centres) {
    for (auto& x : c) x = uniform(gen);
  }
  std::vector<LocatedFault<D>> out;
  while (out.size() < n) {
    Point<D> x = centres[out.size() % centres.size()];
    for (auto& v : x) v += spread(gen);
    const double dd = dip_dir(gen), d = dip(gen), e = noise(gen);
    out.push_back({fault(dd, d, e), x});
  }
  return out;
}

template <std::size_t D>
Kernel<D> kernel(const std::array<double, D>& bandwidth, const char* name = "quartic") {
  return *Kernel<D>::make(bandwidth, name, 4.0);
}

template <std::size_t D>
SamplingGrid<D> grid(const Point<D>& origin, const std::array<double, D>& spacing,
                     const std::array<std::uint64_t, D>& counts) {
  return *SamplingGrid<D>::make(origin, spacing, counts);
}

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

void expect_same(const inversion::ScoredTensor& a, const inversion::ScoredTensor& b) {
  const auto same_vector = [](const algebra::Vector3& u, const algebra::Vector3& v) {
    EXPECT_EQ(bits(u.x), bits(v.x));
    EXPECT_EQ(bits(u.y), bits(v.y));
    EXPECT_EQ(bits(u.z), bits(v.z));
  };
  same_vector(a.tensor.s1(), b.tensor.s1());
  same_vector(a.tensor.s2(), b.tensor.s2());
  same_vector(a.tensor.s3(), b.tensor.s3());
  EXPECT_EQ(bits(a.tensor.phi()), bits(b.tensor.phi()));
  EXPECT_EQ(bits(a.mean_misfit_degrees), bits(b.mean_misfit_degrees));
  EXPECT_EQ(a.faults_scored, b.faults_scored);
  EXPECT_EQ(bits(a.effective_sample_size), bits(b.effective_sample_size));
}

void expect_same(const std::optional<inversion::InversionResult>& a,
                 const std::optional<inversion::InversionResult>& b) {
  ASSERT_EQ(a.has_value(), b.has_value());
  if (!a) return;
  expect_same(a->best, b->best);
  ASSERT_EQ(a->runners_up.size(), b->runners_up.size());
  for (std::size_t r = 0; r < a->runners_up.size(); ++r) {
    expect_same(a->runners_up[r], b->runners_up[r]);
  }
  EXPECT_EQ(a->candidates_tried, b->candidates_tried);
  EXPECT_EQ(a->candidates_scored, b->candidates_scored);
}

template <std::size_t D>
void expect_same(const StressField<D>& a, const StressField<D>& b) {
  ASSERT_EQ(a.nodes.size(), b.nodes.size());
  EXPECT_EQ(a.nodes_inverted, b.nodes_inverted);
  EXPECT_EQ(a.nodes_below_threshold, b.nodes_below_threshold);
  EXPECT_EQ(a.nodes_without_data, b.nodes_without_data);
  for (std::size_t i = 0; i < a.nodes.size(); ++i) {
    SCOPED_TRACE(i);
    for (std::size_t k = 0; k < D; ++k) {
      EXPECT_EQ(bits(a.nodes[i].position[k]), bits(b.nodes[i].position[k]));
    }
    EXPECT_EQ(bits(a.nodes[i].density), bits(b.nodes[i].density));
    EXPECT_EQ(bits(a.nodes[i].support), bits(b.nodes[i].support));
    EXPECT_EQ(a.nodes[i].faults_within_reach, b.nodes[i].faults_within_reach);
    expect_same(a.nodes[i].solution, b.nodes[i].solution);
  }
}

template <std::size_t D>
StressField<D> run(const std::vector<LocatedFault<D>>& items, const SamplingGrid<D>& g,
                   const Kernel<D>& k, double min_support) {
  return stress_field<D>(items, g, k, kStep, kPhiStep, min_support);
}

template <std::size_t D>
FieldCost cost(const std::vector<LocatedFault<D>>& items, const SamplingGrid<D>& g,
               const Kernel<D>& k, double min_support) {
  return field_cost<D>(items, g, k, kStep, kPhiStep, min_support);
}

TEST(StressField, NoItemsLeavesEveryNodeWithoutData) {
  const std::vector<LocatedFault<3>> none;
  const auto g = grid<3>({1.0, 2.0, 3.0}, {0.5, 1.0, 2.0}, {3, 2, 2});
  const auto field = run<3>(none, g, kernel<3>({1.0, 1.0, 1.0}, "gaussian"), 10.0);
  ASSERT_EQ(field.nodes.size(), 12u);
  EXPECT_EQ(field.nodes_inverted, 0u);
  EXPECT_EQ(field.nodes_below_threshold, 0u);
  EXPECT_EQ(field.nodes_without_data, 12u);
  for (std::size_t i = 0; i < field.nodes.size(); ++i) {
    const FieldNode<3>& node = field.nodes[i];
    EXPECT_EQ(node.position, *g.node(i));
    EXPECT_EQ(bits(node.density), bits(-0.0));
    EXPECT_EQ(bits(node.support), bits(0.0));
    EXPECT_EQ(node.faults_within_reach, 0u);
    EXPECT_FALSE(node.solution);
  }
  const FieldCost c = cost<3>(none, g, kernel<3>({1.0, 1.0, 1.0}), 10.0);
  EXPECT_EQ(c.nodes, 12u);
  EXPECT_EQ(c.nodes_to_invert, 0u);
  EXPECT_EQ(c.forward_solutions, u128{0});
}

// One fault at 0 and nodes 0, 0.5 and 1 under the quartic of bandwidth 1: the last node lies on
// the reach and gets nothing; the other two have support exactly 1.
TEST(StressField, OneFaultHasSupportOneAndTheGateIsStrict) {
  const auto items = at<1>({0.0}, 1);
  const auto g = grid<1>({0.0}, {0.5}, {3});
  const auto k = kernel<1>({1.0});
  const auto below = run<1>(items, g, k, 10.0);
  EXPECT_EQ(below.nodes_inverted, 0u);
  EXPECT_EQ(below.nodes_below_threshold, 2u);
  EXPECT_EQ(below.nodes_without_data, 1u);
  EXPECT_EQ(below.nodes[0].density, 0.9374999999999998);
  EXPECT_EQ(below.nodes[1].density, 0.5273437499999999);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(below.nodes[i].support, 1.0);
    EXPECT_EQ(below.nodes[i].faults_within_reach, 1u);
    EXPECT_FALSE(below.nodes[i].solution);
  }
  EXPECT_EQ(bits(below.nodes[2].density), bits(-0.0));

  // A support equal to min_support passes.
  const auto equal = run<1>(items, g, k, 1.0);
  EXPECT_EQ(equal.nodes_inverted, 2u);
  EXPECT_EQ(equal.nodes_below_threshold, 0u);
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(equal.nodes[i].solution);
    EXPECT_EQ(equal.nodes[i].density, below.nodes[i].density);
  }
}

TEST(StressField, MinSupportExtremes) {
  const auto items = clustered<2>(30, 10.0, 7);
  const auto g = grid<2>({0.0, 0.0}, {2.0, 2.0}, {6, 6});
  const auto k = kernel<2>({3.0, 3.0});
  const auto reference = run<2>(items, g, k, 10.0);
  const std::size_t reached = 36 - reference.nodes_without_data;
  ASSERT_GT(reference.nodes_without_data, 0u);
  ASSERT_GT(reached, 0u);
  for (const double min_support : {0.0, -1.0, -kInf}) {
    const auto field = run<2>(items, g, k, min_support);
    EXPECT_EQ(field.nodes_inverted, reached) << min_support;
    EXPECT_EQ(field.nodes_below_threshold, 0u);
    EXPECT_EQ(field.nodes_without_data, reference.nodes_without_data);
  }
  const auto none = run<2>(items, g, k, kInf);
  EXPECT_EQ(none.nodes_inverted, 0u);
  EXPECT_EQ(none.nodes_below_threshold, reached);
  // Density and support do not depend on the gate.
  for (std::size_t i = 0; i < 36; ++i) {
    EXPECT_EQ(bits(none.nodes[i].density), bits(reference.nodes[i].density));
    EXPECT_EQ(bits(none.nodes[i].support), bits(reference.nodes[i].support));
  }
}

// Also near the largest peak a field accepts (bandwidth 1e-77: weights about 9.5e153), where
// the sum of the weights squared, or the sum of their squares, overflows.
TEST(StressField, EqualWeightsGiveSupportOfTheirNumber) {
  for (const double bandwidth : {2.0, 1e-77}) {
    const auto g = grid<2>({0.125 * bandwidth, -0.25 * bandwidth}, {1.0, 1.0}, {1, 1});
    const auto k = kernel<2>({bandwidth, bandwidth});
    for (const std::size_t n : {2u, 5u, 17u, 200u}) {
      SCOPED_TRACE(testing::Message() << bandwidth << " " << n);
      const auto items = at<2>({0.0, 0.0}, n);
      const auto field = run<2>(items, g, k, kInf);
      EXPECT_NEAR(field.nodes[0].support, static_cast<double>(n), 1e-12 * static_cast<double>(n));
      EXPECT_EQ(field.nodes[0].faults_within_reach, n);
      EXPECT_EQ(field.nodes_below_threshold, 1u);  // a finite support is below +inf
      EXPECT_EQ(cost<2>(items, g, k, kInf).nodes_to_invert, 0u);
      EXPECT_EQ(cost<2>(items, g, k, static_cast<double>(n) - 0.5).nodes_to_invert, 1u);
    }
  }
}

// Unequal weights whose sums overflow: the support is that of the same configuration on a
// scale where nothing overflows (all lengths times 2^300, so that every weight is the same
// times 2^-600, exactly), to rounding.
TEST(StressField, SupportOfWeightsWhoseSumsOverflow) {
  const double tiny = 1e-77, big = std::ldexp(tiny, 300);
  std::vector<LocatedFault<2>> small_items, big_items;
  for (std::size_t i = 0; i < 40; ++i) {
    const double x = 0.02 * static_cast<double>(i % 7), y = -0.03 * static_cast<double>(i % 5);
    const FaultPlane f = fault(static_cast<double>(37 * i % 360), 30.0);
    small_items.push_back({f, {x * tiny, y * tiny}});
    big_items.push_back({f, {x * big, y * big}});
  }
  const auto g_small = grid<2>({0.0, 0.0}, {0.1 * tiny, 0.1 * tiny}, {2, 2});
  const auto g_big = grid<2>({0.0, 0.0}, {0.1 * big, 0.1 * big}, {2, 2});
  const auto overflowing = run<2>(small_items, g_small, kernel<2>({tiny, tiny}), kInf);
  const auto plain = run<2>(big_items, g_big, kernel<2>({big, big}), kInf);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const double s = plain.nodes[i].support;
    EXPECT_GT(s, 5.0);
    EXPECT_NEAR(overflowing.nodes[i].support, s, 1e-13 * s);
    const double density = overflowing.nodes[i].density;
    EXPECT_TRUE(std::isfinite(density) && std::isinf(density * density));
  }
}

// Bandwidth 1e200: every weight is about 9e-201 and its square underflows to zero.
TEST(StressField, WeightsWhoseSquaresUnderflow) {
  const auto items = at<1>({0.0}, 4);
  const auto g = grid<1>({0.0}, {1.0}, {2});
  const auto k = kernel<1>({1e200});
  const auto gated = run<1>(items, g, k, 5e-324);
  EXPECT_EQ(gated.nodes_below_threshold, 2u);
  EXPECT_EQ(gated.nodes[0].support, 0.0);
  EXPECT_GT(gated.nodes[0].density, 0.0);
  // With min_support 0 the search runs on the tiny weights, which it rescales.
  const auto searched = run<1>(items, g, k, 0.0);
  EXPECT_EQ(searched.nodes_inverted, 2u);
  std::vector<FaultPlane> faults;
  for (const auto& x : items) faults.push_back(x.item);
  const auto plain = inversion::invert(faults, kStep, kPhiStep);
  ASSERT_TRUE(searched.nodes[0].solution && plain);
  EXPECT_NEAR(searched.nodes[0].solution->best.mean_misfit_degrees, plain->best.mean_misfit_degrees,
              1e-12);
}

// A plane of NaN dip predicts no slip: the gate passes but the search scores nothing.
TEST(StressField, NodeWhoseSearchScoresNothingIsUnsolved) {
  std::vector<LocatedFault<2>> items;
  for (int i = 0; i < 3; ++i) {
    items.push_back(
        {*FaultPlane::make({Slickenline{{0.0, 0.0, -1.0}, 1}}, 90.0, kNaN), {0.0, 0.0}});
  }
  const auto g = grid<2>({0.0, 0.0}, {5.0, 5.0}, {2, 1});
  const auto k = kernel<2>({1.0, 1.0});
  const auto field = run<2>(items, g, k, 1.0);
  EXPECT_EQ(field.nodes_inverted, 0u);
  EXPECT_EQ(field.nodes_below_threshold, 0u);
  EXPECT_EQ(field.nodes_without_data, 1u);  // the unsolved node is in no count
  EXPECT_FALSE(field.nodes[0].solution);
  EXPECT_EQ(field.nodes[0].faults_within_reach, 3u);
  EXPECT_EQ(field.nodes[0].density, 3 * 0.9549296585513721);
  EXPECT_NEAR(field.nodes[0].support, 3.0, 1e-15);
  EXPECT_EQ(cost<2>(items, g, k, 1.0).nodes_to_invert, 1u);
}

// Each node's solution is the weighted search over the faults within its reach, with their
// kernel weights, in the neighbourhood's order, and the same bits as that search without its
// skipping of candidates: on faults that one tensor explains, and where faults of random rake
// mix in, so that some nodes see several populations.
TEST(StressField, NodeSolutionIsTheSearchOverItsNeighbours) {
  const auto coherent = clustered<2>(60, 12.0, 3);
  auto mixed = coherent;
  std::mt19937_64 gen(8);
  std::uniform_real_distribution<double> where(0.0, 12.0), dip_dir(0.0, 360.0), dip(15.0, 80.0),
      rake(-180.0, 180.0);
  for (int i = 0; i < 40; ++i) {
    const double dd = dip_dir(gen), d = dip(gen), r = rake(gen);
    mixed.push_back({fault(dd, d, r), {where(gen), where(gen)}});
  }
  const auto g = grid<2>({-1.0, 0.0}, {2.5, 3.0}, {6, 5});
  const auto k = kernel<2>({4.0, 3.0});
  struct Case {
    const std::vector<LocatedFault<2>>& items;
    double step, phi_step;
  };
  for (const Case& c : {Case{coherent, kStep, kPhiStep}, Case{mixed, 30.0, 0.25}}) {
    const auto field = stress_field<2>(c.items, g, k, c.step, c.phi_step, 3.0);
    EXPECT_GT(field.nodes_inverted, 3u);
    EXPECT_GT(field.nodes_below_threshold + field.nodes_without_data, 3u);
    const auto neighbourhood = spatial::Neighbourhood<2, LocatedFault<2>>::make(c.items, k);
    std::vector<spatial::Neighbour> near;
    for (std::size_t i = 0; i < field.nodes.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "step " << c.step << " node " << i);
      neighbourhood.near_into(*g.node(i), near);
      std::vector<FaultPlane> faults;
      std::vector<double> weights;
      for (const auto& x : near) {
        faults.push_back(c.items[x.index].item);
        weights.push_back(x.weight);
      }
      const FieldNode<2>& node = field.nodes[i];
      EXPECT_EQ(node.faults_within_reach, near.size());
      if (node.solution) {
        EXPECT_GE(node.support, 3.0);
        expect_same(node.solution, inversion::invert_weighted(faults, weights, c.step, c.phi_step));
        expect_same(node.solution, inversion::search(faults, weights, c.step, c.phi_step,
                                                     inversion::Pruning::Off));
      }
    }
  }
}

TEST(StressField, SameBitsForAnyNumberOfWorkers) {
  const auto items = clustered<3>(80, 10.0, 11);
  const auto g = grid<3>({0.0, 0.0, 0.0}, {2.0, 2.5, 3.0}, {6, 5, 4});
  const auto k = kernel<3>({4.0, 4.0, 4.0}, "truncated_gaussian");
  support::ThreadPool one(1), four(4);
  const auto serial = stress_field<3>(items, g, k, kStep, kPhiStep, 2.0, one);
  ASSERT_GT(serial.nodes_inverted, 10u);
  expect_same(serial, stress_field<3>(items, g, k, kStep, kPhiStep, 2.0, four));
  const FieldCost a = field_cost<3>(items, g, k, kStep, kPhiStep, 2.0, one);
  const FieldCost b = field_cost<3>(items, g, k, kStep, kPhiStep, 2.0, four);
  EXPECT_EQ(a.nodes_to_invert, b.nodes_to_invert);
  EXPECT_EQ(a.forward_solutions, b.forward_solutions);
}

// The cost's gate is the field's, bit for bit: nodes_to_invert is the field's node count less
// its below-threshold and without-data nodes, for every kernel and threshold.
TEST(FieldCost, AgreesWithTheField) {
  const auto items = clustered<2>(50, 10.0, 5);
  const auto g = grid<2>({0.0, 0.0}, {1.5, 1.5}, {8, 7});
  const std::uint64_t c = inversion::candidate_count(kStep, kPhiStep);
  for (const char* name : {"quartic", "gaussian", "truncated_gaussian"}) {
    for (const double min_support : {-kInf, 0.0, 2.5, 6.0, kInf}) {
      SCOPED_TRACE(testing::Message() << name << " " << min_support);
      const auto k = kernel<2>({2.0, 1.5}, name);
      const auto field = run<2>(items, g, k, min_support);
      const FieldCost cst = cost<2>(items, g, k, min_support);
      EXPECT_EQ(cst.nodes, 56u);
      EXPECT_EQ(cst.nodes_to_invert, 56u - field.nodes_below_threshold - field.nodes_without_data);
      u128 forward = 0;
      for (const auto& node : field.nodes) {
        if (node.solution) forward += static_cast<u128>(node.faults_within_reach) * c;
      }
      EXPECT_EQ(cst.forward_solutions, forward);  // no node is unsolved here
    }
  }
}

// Faults that reach a small part of their grid, some near or beyond its edges, some on top of
// each other, some at no finite position: only the nodes within their reach are visited, and
// the cost is still the field's.
template <std::size_t D>
void check_sparse_cost(const char* name, const Point<D>& origin,
                       const std::array<double, D>& spacing,
                       const std::array<std::uint64_t, D>& counts, double bandwidth) {
  const auto g = grid<D>(origin, spacing, counts);
  std::array<double, D> bandwidths;
  bandwidths.fill(bandwidth);
  const auto k = kernel<D>(bandwidths, name);
  std::vector<LocatedFault<D>> items = clustered<D>(12, 6.0, 40 + D);
  Point<D> last_node = *g.node(g.node_count() - 1), outside = origin, far = origin;
  for (std::size_t a = 0; a < D; ++a) {
    outside[a] -= 0.7 * bandwidth;
    far[a] = last_node[a] + 2.0 * bandwidth;
  }
  for (const Point<D>& x : {last_node, outside, far, *g.node(1)}) {
    for (const auto& f : at<D>(x, 3)) items.push_back(f);
  }
  Point<D> nan = origin, inf = origin;
  nan[0] = kNaN;
  inf[D - 1] = kInf;
  items.push_back({fault(10.0, 40.0), nan});
  items.push_back({fault(20.0, 50.0), inf});
  const std::uint64_t c = inversion::candidate_count(kStep, kPhiStep);
  for (const double min_support : {0.0, 1.5}) {
    SCOPED_TRACE(testing::Message() << name << " D=" << D << " " << min_support);
    const auto field = run<D>(items, g, k, min_support);
    const FieldCost cst = cost<D>(items, g, k, min_support);
    EXPECT_EQ(cst.nodes, g.node_count());
    EXPECT_EQ(cst.nodes_to_invert,
              g.node_count() - field.nodes_below_threshold - field.nodes_without_data);
    EXPECT_GT(cst.nodes_to_invert, 0u);
    EXPECT_LT(cst.nodes_to_invert, g.node_count() / 8);
    u128 forward = 0;
    for (const auto& node : field.nodes) {
      if (node.solution) forward += static_cast<u128>(node.faults_within_reach) * c;
    }
    EXPECT_EQ(cst.forward_solutions, forward);
  }
}

TEST(FieldCost, AgreesWithTheFieldWhereTheFaultsReachFewNodes) {
  for (const char* name : {"quartic", "truncated_gaussian"}) {
    const double bandwidth = name[0] == 'q' ? 1.5 : 0.4;
    // The faults' boxes of nodes hold fewer nodes than the grid, so only they are visited.
    check_sparse_cost<1>(name, {-3.0}, {0.05}, {4000}, bandwidth);
    check_sparse_cost<2>(name, {-2.0, -1.0}, {0.25, 0.2}, {150, 150}, bandwidth);
    check_sparse_cost<3>(name, {-1.0, 0.0, -2.0}, {0.5, 0.4, 0.6}, {40, 35, 30}, bandwidth);
  }
}

// A few faults on grids of 2^62 and 2^64 - 1 nodes: the cost takes the time of the few nodes
// they reach. On the first, node (i, j) lies at (i, j) exactly, as on the small grid around the
// faults; on the second, positions beyond 2^53 repeat (each stands for up to 4096 nodes), and
// the nodes are counted one by one near 2^63 and at the end of the range.
TEST(FieldCost, OnAHugeGridTheCostFollowsTheFaults) {
  support::ThreadPool one(1), four(4);
  const std::uint64_t big = std::uint64_t{1} << 31;
  const auto huge = grid<2>({0.0, 0.0}, {1.0, 1.0}, {big, big});
  const auto small = grid<2>({1e9 - 8.0, 2e9 - 8.0}, {1.0, 1.0}, {20, 20});
  const auto items = at<2>({1e9 + 0.5, 2e9 + 0.25}, 4);
  const auto k = kernel<2>({3.0, 2.0});
  for (const double min_support : {0.0, 3.999}) {
    const auto field = run<2>(items, small, k, min_support);
    const FieldCost cst = field_cost<2>(items, huge, k, kStep, kPhiStep, min_support, four);
    EXPECT_EQ(cst.nodes, std::uint64_t{1} << 62);
    EXPECT_EQ(cst.nodes_to_invert, 400u - field.nodes_below_threshold - field.nodes_without_data);
    EXPECT_GT(cst.nodes_to_invert, 10u);
    const FieldCost serial = field_cost<2>(items, huge, k, kStep, kPhiStep, min_support, one);
    EXPECT_EQ(serial.nodes_to_invert, cst.nodes_to_invert);
    EXPECT_EQ(serial.forward_solutions, cst.forward_solutions);
  }

  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  const auto line = grid<1>({0.0}, {1.0}, {most});
  const auto k1 = kernel<1>({1e4});
  const std::uint64_t c = inversion::candidate_count(kStep, kPhiStep);
  for (const double x : {0x1p63, 0x1p64 - 0x1p12, 0x1p64 + 3e3, 0x1p53 + 0.5e4}) {
    SCOPED_TRACE(x);
    const auto faults = at<1>({x}, 2);
    const auto neighbourhood = spatial::Neighbourhood<1, LocatedFault<1>>::make(faults, k1);
    std::vector<spatial::Neighbour> near;
    std::uint64_t reached = 0;
    const double lo = std::max(x - 2e4, 0.0);
    for (std::uint64_t i = static_cast<std::uint64_t>(lo);; ++i) {
      neighbourhood.near_into(line.node_at({i}), near);
      reached += !near.empty();
      if (i == most - 1 || static_cast<double>(i) > x + 2e4) break;
    }
    ASSERT_GT(reached, 0u);
    const FieldCost cst = field_cost<1>(faults, line, k1, kStep, kPhiStep, 0.0, four);
    EXPECT_EQ(cst.nodes, most);
    EXPECT_EQ(cst.nodes_to_invert, reached);
    EXPECT_EQ(cst.forward_solutions, u128{reached} * 2 * c);
  }
}

TEST(FieldCost, DefaultStepsCountEveryCandidateOfEveryFault) {
  const auto items = at<2>({3.0, 4.0}, 22);
  const auto g = grid<2>({3.0, 4.0}, {1.0, 1.0}, {1, 1});
  const FieldCost c = field_cost<2>(items, g, kernel<2>({1.0, 1.0}), 10.0, 0.1, 10.0);
  EXPECT_EQ(c.nodes, 1u);
  EXPECT_EQ(c.nodes_to_invert, 1u);
  EXPECT_EQ(c.forward_solutions, u128{22 * 71280});
}

TEST(FieldCost, ForwardSolutionsBeyondTwoToTheSixtyFourAreExact) {
  const auto items = at<1>({0.0}, 3);
  const auto g = grid<1>({-0.5}, {0.5}, {3});  // three nodes within reach
  const auto k = kernel<1>({1.0});
  // A step so small that the candidate count saturates at 2^64 - 1.
  const FieldCost saturated = field_cost<1>(items, g, k, 1e-7, 0.1, 0.0);
  EXPECT_EQ(saturated.nodes_to_invert, 3u);
  const u128 max64 = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(saturated.forward_solutions, 9 * max64);
  const std::uint64_t c = inversion::candidate_count(0.01, 0.001);
  ASSERT_LT(c, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(field_cost<1>(items, g, k, 0.01, 0.001, 0.0).forward_solutions, u128{c} * 9);
}

TEST(StressField, NodeListBeyondMemoryIsRefusedBeforeAnyNode) {
  const auto items = at<2>({0.0, 0.0}, 1);
  const auto g = grid<2>({0.0, 0.0}, {1.0, 1.0}, {std::uint64_t{1} << 32, std::uint64_t{1} << 31});
  EXPECT_THROW(run<2>(items, g, kernel<2>({1.0, 1.0}), 0.0), std::bad_alloc);
}

TEST(StressField, WeightsSquareFinite) {
  EXPECT_TRUE(weights_square_finite(kernel<2>({1.0, 1.0})));
  EXPECT_TRUE(weights_square_finite(kernel<1>({1e-154})));   // norm 9.4e153
  EXPECT_FALSE(weights_square_finite(kernel<1>({5e-155})));  // norm 1.9e154, square overflows
  EXPECT_FALSE(weights_square_finite(kernel<2>({1e-80, 1e-80}, "gaussian")));
  EXPECT_FALSE(weights_square_finite(kernel<2>({1e-200, 1e-200})));      // infinite norm
  EXPECT_TRUE(weights_square_finite(kernel<3>({1e200, 1e200, 1e200})));  // zero norm
}

}  // namespace
}  // namespace vorel::structural::stress_field
