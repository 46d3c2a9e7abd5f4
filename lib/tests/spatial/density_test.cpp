#include "spatial/density.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <new>
#include <random>
#include <vector>

#include "algebra/lanes.h"
#include "spatial/kernel_fixture.h"
#include "spatial/neighbourhood.h"
#include "support/thread_pool.h"
#include "test_support.h"

namespace vorel::spatial {
namespace {

using test_support::bits;
using test_support::kernel;
using test_support::kInf;
using test_support::kNaN;
using test_support::nudge;
using test_support::same_bits;

TEST(DensityField, WorkedExamples) {
  const auto grid2 = *SamplingGrid<2>::make({0.0, 0.0}, {1.0, 1.0}, {3, 1});
  const std::vector<Point<2>> one = {{0.0, 0.0}};
  EXPECT_TRUE(same_bits(density_field<2>(one, grid2, kernel<2>({1.0, 1.0}, "quartic")),
                        {0.9549296585513721, -0.0, -0.0}));

  const auto grid1 = *SamplingGrid<1>::make({0.0}, {0.5}, {3});
  const std::vector<Point<1>> two = {{0.0}, {0.5}};
  EXPECT_TRUE(same_bits(density_field<1>(two, grid1, kernel<1>({1.0}, "quartic")),
                        {1.4648437499999996, 1.4648437499999996, 0.5273437499999999}));
  // Points that are not finite change nothing.
  const std::vector<Point<1>> with_bad = {{kNaN}, {0.0}, {kInf}, {0.5}, {-kInf}};
  for (const char* name : {"quartic", "gaussian", "truncated_gaussian"}) {
    const auto k = kernel<1>({1.0}, name);
    EXPECT_TRUE(same_bits(density_field<1>(with_bad, grid1, k), density_field<1>(two, grid1, k)))
        << name;
    // No points: -0.0 everywhere.
    EXPECT_TRUE(same_bits(density_field<1>({}, grid1, k), {-0.0, -0.0, -0.0})) << name;
  }
}

template <std::size_t D>
std::vector<Point<D>> clustered(std::size_t n, double extent, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> centre(0.0, extent);
  std::normal_distribution<double> spread(0.0, extent / 40.0);
  std::vector<Point<D>> centres(6);
  for (auto& c : centres) {
    for (auto& x : c) x = centre(rng);
  }
  std::vector<Point<D>> points(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t a = 0; a < D; ++a) points[i][a] = centres[i % 6][a] + spread(rng);
  }
  return points;
}

TEST(DensityField, SameBitsForAnyNumberOfThreads) {
  support::ThreadPool one(1), many(5);
  const auto p2 = clustered<2>(1500, 100.0, 5);
  const auto g2 = *SamplingGrid<2>::make({-3.0, -2.0}, {1.9, 2.1}, {60, 50});
  const auto p3 = clustered<3>(1000, 20.0, 6);
  const auto g3 = *SamplingGrid<3>::make({0.0, 0.0, 0.0}, {1.4, 1.6, 1.8}, {15, 13, 12});
  for (const char* name : {"quartic", "truncated_gaussian", "gaussian"}) {
    const auto k2 = kernel<2>({3.0, 2.5}, name, 1.5);
    const auto k3 = kernel<3>({1.0, 1.5, 2.0}, name, 2.0);
    EXPECT_TRUE(same_bits(density_field<2>(p2, g2, k2, one), density_field<2>(p2, g2, k2, many)))
        << name;
    EXPECT_TRUE(same_bits(density_field<3>(p3, g3, k3, one), density_field<3>(p3, g3, k3, many)))
        << name;
  }
}

// The field as the neighbour lists give it, node by node: -0.0 plus the weights near_into
// returns at the node, one at a time in the list's order.
template <std::size_t D>
std::vector<double> by_neighbour_lists(const std::vector<Point<D>>& points,
                                       const SamplingGrid<D>& grid, const Kernel<D>& k) {
  const auto n = Neighbourhood<D>::make(points, k);
  std::vector<double> out(grid.node_count());
  std::vector<Neighbour> near;
  for (std::size_t i = 0; i < out.size(); ++i) {
    n.near_into(*grid.node(i), near);
    double sum = -0.0;
    for (const Neighbour& x : near) sum += x.weight;
    out[i] = sum;
  }
  return out;
}

// The field is bit for bit the sum over the neighbour lists, at every node, in every lane width
// the processor runs; the first node that differs is named.
template <std::size_t D>
void expect_neighbour_list_sums(const std::vector<Point<D>>& points, const SamplingGrid<D>& grid,
                                const Kernel<D>& k, support::ThreadPool& pool) {
  const auto lists = by_neighbour_lists<D>(points, grid, k);
  algebra::lanes::for_each_width_for_testing([&](std::size_t width) {
    const auto fast = density_field<D>(points, grid, k, pool);
    ASSERT_EQ(fast.size(), lists.size());
    for (std::size_t i = 0; i < fast.size(); ++i) {
      if (bits(fast[i]) != bits(lists[i])) {
        ADD_FAILURE() << width << " lanes, node " << i << " of " << fast.size() << ": " << fast[i]
                      << " against " << lists[i] << " by the neighbour lists";
        break;
      }
    }
  });
}

// A random grid, kernel and points: spacings, bandwidths and truncations of many ratios, grids
// long enough to be split into several tiles on every axis, and points on nodes, exactly at
// the reach of a node (and an ulp either side), repeated, far out and not finite.
template <std::size_t D>
void check_random_field(std::uint64_t seed, support::ThreadPool& pool) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto log_uniform = [&](double lo, double hi) { return lo * std::pow(hi / lo, unit(rng)); };
  const char* names[] = {"quartic", "truncated_gaussian", "gaussian"};
  const char* name = names[seed % 3];
  const bool gaussian = seed % 3 == 2;
  // Nodes per axis, up to past the tiles' sides (512 on the first axis, 16 or 32 and 8 on the
  // others) for the kernels with a reach; fewer for the Gaussian, which weighs every pair.
  const std::array<std::uint64_t, 3> most = D == 1   ? std::array<std::uint64_t, 3>{1300, 1, 1}
                                            : D == 2 ? std::array<std::uint64_t, 3>{600, 40, 1}
                                                     : std::array<std::uint64_t, 3>{140, 40, 20};
  Point<D> origin;
  std::array<double, D> spacing, bandwidth;
  std::array<std::uint64_t, D> counts;
  for (std::size_t a = 0; a < D; ++a) {
    origin[a] = (unit(rng) - 0.5) * 100.0;
    spacing[a] = log_uniform(0.1, 5.0);
    bandwidth[a] = spacing[a] * log_uniform(0.2, 8.0);
    const std::uint64_t cap = gaussian ? std::max<std::uint64_t>(1, most[a] / 6) : most[a];
    counts[a] = 1 + static_cast<std::uint64_t>(unit(rng) * static_cast<double>(cap));
  }
  const double truncation = seed % 2 ? std::round(log_uniform(1.0, 5.0)) : log_uniform(0.3, 5.0);
  const auto grid = *SamplingGrid<D>::make(origin, spacing, counts);
  const auto k = kernel<D>(bandwidth, name, truncation);
  const auto reach = k.reach_per_axis().value_or(bandwidth);
  const auto node_at = [&](std::uint64_t i) { return *grid.node(i % grid.node_count()); };

  std::vector<Point<D>> points;
  const std::size_t n = gaussian ? 60 : 1500;
  for (std::size_t i = 0; i < n; ++i) {
    Point<D> p;
    switch (i % 6) {
      case 0:  // anywhere over the grid and a reach around it
      case 1:
        for (std::size_t a = 0; a < D; ++a) {
          const double extent = spacing[a] * static_cast<double>(counts[a]) + 2.0 * reach[a];
          p[a] = origin[a] - reach[a] + unit(rng) * extent;
        }
        break;
      case 2:  // on a node
        p = node_at(rng());
        break;
      case 3: {  // the reach away from a node on one axis, or on two, and nudged
        p = node_at(rng());
        const std::size_t a = rng() % D;
        p[a] += (rng() % 2 ? 1.0 : -1.0) * reach[a];
        p[a] = nudge(p[a], static_cast<int>(rng() % 3) - 1);
        if (D > 1 && rng() % 2) p[(a + 1) % D] += 0.6 * reach[(a + 1) % D];
        break;
      }
      case 4:  // the same as an earlier point
        p = points[rng() % points.size()];
        break;
      default:  // far out, or not finite
        p = points[rng() % points.size()];
        p[rng() % D] = std::array<double, 4>{kNaN, kInf, -kInf, 1e12}[rng() % 4];
    }
    points.push_back(p);
  }
  SCOPED_TRACE(testing::Message() << "seed " << seed << " D=" << D << " " << name);
  expect_neighbour_list_sums<D>(points, grid, k, pool);
}

TEST(DensityField, IsTheSumOverTheNeighbourListsOnRandomFields) {
  support::ThreadPool pool(3);
  for (std::uint64_t seed = 0; seed < 30; ++seed) {
    vorel::test_support::for_each_dimension(
        [&]<std::size_t D>() { check_random_field<D>(seed, pool); });
  }
}

// Grids and kernels at the ends of the double range: coordinates that repeat (a spacing far
// below the origin's ulp) or overflow to +inf, subnormal spacings and bandwidths, truncations
// whose squares underflow, reaches that overflow, an infinite norm (whose Gaussian weights are
// inf or NaN), one node, and points that all sit on the same spot.
TEST(DensityField, IsTheSumOverTheNeighbourListsAtTheEdgesOfTheDoubles) {
  struct Case {
    const char* name;
    std::array<double, 2> origin, spacing, bandwidth;
    std::array<std::uint64_t, 2> counts;
    double truncation;
  };
  const Case cases[] = {
      {"quartic", {1e17, 0.0}, {1.0, 3.0}, {40.0, 4.0}, {300, 20}, 4.0},
      {"truncated_gaussian", {1e17, -1e17}, {3.0, 5.0}, {9.0, 30.0}, {200, 30}, 2.5},
      {"quartic", {1e308, 0.0}, {4e307, 1.0}, {1e308, 2.0}, {8, 5}, 4.0},
      {"gaussian", {1.7e308, 0.0}, {1e307, 1.0}, {3e307, 2.0}, {4, 5}, 4.0},
      {"truncated_gaussian", {0.0, 0.0}, {1e-310, 1.0}, {5e-324, 1.0}, {30, 7}, 2.5},
      {"quartic", {-1e-300, 0.0}, {1e-320, 1e-310}, {1e-320, 1e-310}, {25, 25}, 4.0},
      {"truncated_gaussian", {0.0, 0.0}, {1e-180, 1.0}, {1.0, 1.0}, {40, 3}, 1e-200},
      {"truncated_gaussian", {0.0, 0.0}, {1.0, 1e-180}, {1.0, 1.0}, {3, 40}, 1e-200},
      {"truncated_gaussian", {-3.0, -3.0}, {0.25, 0.25}, {1e300, 1e300}, {30, 30}, 4.0},
      {"gaussian", {0.0, 0.0}, {1e-160, 1e-160}, {1e-160, 1e-160}, {9, 9}, 4.0},
      {"quartic", {0.5, 0.5}, {1.0, 1.0}, {1.0, 1.0}, {1, 1}, 4.0},
      {"truncated_gaussian", {0.0, 0.0}, {0.3, 0.7}, {0.3, 0.7}, {700, 40}, 3.0},
  };
  support::ThreadPool pool(4);
  for (const Case& c : cases) {
    const auto grid = *SamplingGrid<2>::make(c.origin, c.spacing, c.counts);
    const auto k = kernel<2>(c.bandwidth, c.name, c.truncation);
    const auto reach = k.reach_per_axis().value_or(c.bandwidth);
    // Points on the nodes, half a spacing off them, a reach off them (an ulp either side), and
    // the same spot many times.
    std::vector<Point<2>> points;
    for (std::uint64_t i = 0; i < grid.node_count(); i += 1 + grid.node_count() / 97) {
      const Point<2> x = *grid.node(i);
      points.push_back(x);
      points.push_back({x[0] + 0.5 * c.spacing[0], x[1] - 0.5 * c.spacing[1]});
      for (const double side : {-1.0, 1.0}) {
        const double edge = x[0] + side * reach[0];
        for (const double e : {nudge(edge, -1), edge, nudge(edge, 1)}) {
          points.push_back({e, x[1]});
        }
        points.push_back({x[0], x[1] + side * reach[1]});
      }
    }
    points.insert(points.end(), 40, points[points.size() / 2]);
    SCOPED_TRACE(testing::Message() << c.name << " origin " << c.origin[0] << " spacing "
                                    << c.spacing[0] << " bandwidth " << c.bandwidth[0]);
    expect_neighbour_list_sums<2>(points, grid, k, pool);
  }
}

TEST(DensityField, AGridTooLargeForItsResultIsAMemoryError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer aborts on a failed allocation instead of throwing";
#endif
  const std::uint64_t big = std::uint64_t{1} << 31;
  const auto huge = *SamplingGrid<2>::make({0.0, 0.0}, {1.0, 1.0}, {big, big});
  const std::vector<Point<2>> one = {{0.0, 0.0}};
  EXPECT_THROW(density_field<2>(one, huge, kernel<2>({1.0, 1.0}, "quartic")), std::bad_alloc);
  // 2^59 nodes: within the vector's limit, beyond the address space.
  const auto vast = *SamplingGrid<2>::make({0.0, 0.0}, {1.0, 1.0}, {big >> 1, big >> 2});
  EXPECT_THROW(density_field<2>(one, vast, kernel<2>({1.0, 1.0}, "quartic")), std::bad_alloc);
}

}  // namespace
}  // namespace vorel::spatial
