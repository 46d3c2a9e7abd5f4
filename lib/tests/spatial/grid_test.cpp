/*
 * Checks the sampling grid: positive_finite as the test for spacings and margins, how covering
 * picks an origin and node counts from points, what covering and make refuse, how a flat index
 * maps to a position, and par_nodes and par_node_sum on a thread pool. covering puts the origin at
 * the least coordinate less the margin. Both constructors return an empty result on refusal,
 * checked here by truth value.
 */
#include "spatial/grid.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "test_support.h"

namespace vorel::spatial {
namespace {

using vorel::test_support::kInf;
using vorel::test_support::kNaN;
constexpr double kTiny = 5e-324;  // the least positive subnormal

// Subnormals pass like any other positive finite value; both zeros, NaN and the infinities fail.
TEST(PositiveFinite, PassesPositiveSubnormalsOnly) {
  EXPECT_TRUE(positive_finite(kTiny));
  EXPECT_TRUE(positive_finite(1.5));
  for (double v : {0.0, -0.0, -kTiny, -1.0, kNaN, kInf, -kInf})
    EXPECT_FALSE(positive_finite(v)) << v;
}

TEST(SamplingGrid, CoveringCountsTheNodesWithFloor) {
  struct Case {
    std::vector<double> points;
    double spacing, margin, origin;
    std::uint64_t count;
  };
  // Each count is floor((max - min + 2 * margin) / spacing) + 1: for {0, 10} with spacing 3 and
  // margin 1 the quotient is 12 / 3 = 4, giving 5 nodes from -1 to 11.
  const Case cases[] = {
      {{4.25}, 1.0, 0.0, 4.25, 1},       // a single point: one node at the point
      {{0, 10}, 3.0, 0.0, 0.0, 4},       // nodes 0, 3, 6, 9: the last short of 10
      {{10, 0}, 2.5, 0.0, 0.0, 5},       // the last node at 10
      {{0, 10}, 3.0, 1.0, -1.0, 5},      // nodes -1 to 11
      {{0, 0.3}, 0.1, 0.0, 0.0, 3},      // q = 2.9999999999999996 loses the node at 0.3
      {{0, 10}, 3.0, -0.0, 0.0, 4},      // -0.0 is not negative
      {{0, 10}, 3.0, kTiny, -kTiny, 4},  // nor is a positive subnormal
      {{7.0}, kTiny, 0.0, 7.0, 1},       // a subnormal spacing over no extent
  };
  for (const Case& c : cases) {
    std::vector<Point<1>> points;
    for (double x : c.points) points.push_back({x});
    const auto grid = SamplingGrid<1>::covering(points, {c.spacing}, c.margin);
    ASSERT_TRUE(grid) << c.spacing << " " << c.margin;
    EXPECT_EQ(grid->origin[0], c.origin);
    EXPECT_EQ(grid->spacing[0], c.spacing);
    EXPECT_EQ(grid->counts[0], c.count) << c.spacing << " " << c.margin;
  }
}

TEST(SamplingGrid, CoveringRefusals) {
  const std::vector<Point<1>> two = {{0.0}, {10.0}};
  // A margin must be zero or positive and finite; even a negative subnormal is refused.
  for (double margin : {-kTiny, -1.0, kNaN, kInf, -kInf}) {
    EXPECT_FALSE(SamplingGrid<1>::covering(two, {1.0}, margin)) << margin;
  }
  for (double spacing : {0.0, -0.0, -1.0, kNaN, kInf}) {
    EXPECT_FALSE(SamplingGrid<1>::covering(two, {spacing}, 0.0)) << spacing;
  }
  EXPECT_FALSE(SamplingGrid<1>::covering({}, {1.0}, 0.0));
  // 10 / 5e-324 overflows to infinity, so no count exists; the subnormal spacing of the last
  // covering case passes only because its extent is zero.
  EXPECT_FALSE(SamplingGrid<1>::covering(two, {kTiny}, 0.0));  // an infinite quotient
  for (double bad : {kNaN, kInf, -kInf}) {
    const std::vector<Point<2>> points = {{0.0, 0.0}, {1.0, bad}};
    EXPECT_FALSE(SamplingGrid<2>::covering(points, {1.0, 1.0}, 0.0)) << bad;
  }
  // The origin overflows: -1.7e308 less a margin of 1e308.
  EXPECT_FALSE(SamplingGrid<1>::covering(std::vector<Point<1>>{{-1.7e308}}, {1.0}, 1e308));
  // Counts that fit one by one but not as a product.
  const std::vector<Point<2>> wide = {{0.0, 0.0}, {4294967296.0, 4294967296.0}};
  // Each axis needs 2^32 + 1 nodes, and their product passes 2^64.
  EXPECT_FALSE(SamplingGrid<2>::covering(wide, {1.0, 1.0}, 0.0));
  const std::vector<Point<2>> fits = {{0.0, 0.0}, {4294967295.0, 4294967294.0}};
  // Counts 2^32 and 2^32 - 1 multiply to 2^64 - 2^32, which still fits.
  EXPECT_TRUE(SamplingGrid<2>::covering(fits, {1.0, 1.0}, 0.0));
}

// The flat index is i0 + counts[0] * i1: 5 is 1 + 4 * 1, node (3, 2), and 11 is 3 + 4 * 2, node
// (9, 4); 12 is past the last node and gives no point.
TEST(SamplingGrid, NodesInFlatOrderFirstAxisFastest) {
  const std::vector<Point<2>> points = {{0.0, 0.0}, {10.0, 5.0}};
  const auto grid = SamplingGrid<2>::covering(points, {3.0, 2.0}, 0.0);
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->counts, (std::array<std::uint64_t, 2>{4, 3}));
  EXPECT_EQ(grid->node_count(), 12u);
  EXPECT_EQ(grid->node(5), (Point<2>{3.0, 2.0}));
  EXPECT_EQ(grid->node(11), (Point<2>{9.0, 4.0}));
  EXPECT_FALSE(grid->node(12));

  const auto cube = SamplingGrid<3>::make({1.0, 2.0, 3.0}, {0.5, 0.25, 2.0}, {2, 3, 4});
  ASSERT_TRUE(cube);
  // Flat index 1 + 2 * (2 + 3 * 3) = 23 is node (1, 2, 3).
  EXPECT_EQ(cube->node(23), (Point<3>{1.5, 2.5, 9.0}));
  // i * spacing, then + origin, rounded twice: 3 * 0.1 is 0.30000000000000004.
  const auto line = SamplingGrid<1>::make({0.7}, {0.1}, {4});
  // The expected value repeats the same two roundings, so changing the order of the arithmetic
  // shows up as a mismatch.
  EXPECT_EQ(line->node(3), (Point<1>{0.30000000000000004 + 0.7}));
}

TEST(SamplingGrid, MakeRefusesWhatBreaksTheInvariants) {
  using G = SamplingGrid<2>;
  // A subnormal spacing is positive and finite, and the product 2^32 * (2^32 - 1) fits in 64 bits,
  // so make accepts both.
  EXPECT_TRUE(G::make({0, 0}, {1, kTiny}, {4294967296, 4294967295}));
  EXPECT_FALSE(G::make({0, 0}, {1, 1}, {0, 5}));
  EXPECT_FALSE(G::make({kNaN, 0}, {1, 1}, {1, 1}));
  EXPECT_FALSE(G::make({0, -kInf}, {1, 1}, {1, 1}));
  EXPECT_FALSE(G::make({0, 0}, {0.0, 1}, {1, 1}));
  EXPECT_FALSE(G::make({0, 0}, {1, -2.0}, {1, 1}));
  EXPECT_FALSE(G::make({0, 0}, {1, kInf}, {1, 1}));
  EXPECT_FALSE(G::make({0, 0}, {1, 1}, {4294967296, 4294967296}));  // 2^64
}

// par_nodes calls the first function to make a scratch value per worker, and the second for each
// node with that scratch, the flat index and the position.
TEST(SamplingGrid, ParNodesVisitsEveryNodeOnceWithItsPosition) {
  const auto grid = SamplingGrid<3>::make({-1.0, 0.5, 2.0}, {0.5, 1.5, 0.25}, {7, 5, 3});
  ASSERT_TRUE(grid);
  for (std::size_t threads : {1u, 4u}) {
    support::ThreadPool pool(threads);
    // Atomic counters, since nodes can be visited from several threads at once.
    std::vector<std::atomic<int>> visits(grid->node_count());
    std::vector<Point<3>> seen(grid->node_count());
    std::atomic<int> scratches{0};
    grid->par_nodes(
        [&scratches] {
          scratches.fetch_add(1);
          return 0;
        },
        [&](int&, std::size_t i, const Point<3>& x) {
          visits[i].fetch_add(1);
          seen[i] = x;
        },
        pool);
    for (std::size_t i = 0; i < visits.size(); ++i) {
      EXPECT_EQ(visits[i].load(), 1) << i;
      EXPECT_EQ(seen[i], *grid->node(i)) << i;
    }
    EXPECT_LE(scratches.load(), static_cast<int>(threads));  // one per worker at most

    // The sum of i + 1000 * (node is on the first plane), with a scratch count of visits.
    const auto sum = grid->par_node_sum<std::uint64_t>(
        [] { return std::uint64_t{0}; },
        [](std::uint64_t& visited, std::size_t i, const Point<3>& x) -> std::uint64_t {
          ++visited;
          return i + (x[2] == 2.0 ? 1000 : 0);
        },
        pool);
    // 105 nodes give indices 0 to 104, summing to 104 * 105 / 2; the plane z == 2.0 is the
    // origin's and holds 7 * 5 = 35 nodes, each adding 1000.
    EXPECT_EQ(sum, 104u * 105u / 2 + 1000u * 35u);
  }
}

}  // namespace
}  // namespace vorel::spatial
