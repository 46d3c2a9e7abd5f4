#include "spatial/neighbourhood.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "spatial/kernel_fixture.h"
#include "support/numeric.h"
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

template <std::size_t D>
std::vector<std::size_t> indices_near(const Neighbourhood<D>& n, const Point<D>& query) {
  std::vector<Neighbour> near;
  n.near_into(query, near);
  std::vector<std::size_t> out;
  for (const Neighbour& x : near) out.push_back(x.index);
  return out;
}

using Indices = std::vector<std::size_t>;

TEST(Neighbourhood, VisitsCellsInOffsetOrderThenItemsInIndexOrder) {
  const std::vector<Point<1>> items = {{0.5}, {-0.5}, {0.2}};
  const auto k = kernel<1>({1.0}, "quartic");
  const auto n = Neighbourhood<1>::make(items, k);
  std::vector<Neighbour> near = {{99, 1.0}};  // emptied first
  n.near_into({0.0}, near);
  ASSERT_EQ(near.size(), 3u);
  EXPECT_EQ(near[0].index, 1u);  // cell -1
  EXPECT_EQ(near[1].index, 0u);  // cell 0, in index order
  EXPECT_EQ(near[2].index, 2u);
  for (const Neighbour& x : near) EXPECT_EQ(x.weight, k.weight(items[x.index], {0.0}));
}

TEST(Neighbourhood, ReachEdges) {
  // The quartic drops an item exactly at its reach; the truncated Gaussian keeps one exactly at
  // its truncation.
  const std::vector<Point<1>> at_one = {{1.0}, {0.999}};
  EXPECT_EQ(indices_near(Neighbourhood<1>::make(at_one, kernel<1>({1.0}, "quartic")), {0.0}),
            Indices{1});
  const std::vector<Point<1>> at_three = {{3.0}, {-3.0000000000000004}};
  EXPECT_EQ(
      indices_near(Neighbourhood<1>::make(at_three, kernel<1>({1.0}, "truncated_gaussian", 3.0)),
                   {0.0}),
      Indices{0});
  // The Gaussian has no cells: 38 bandwidths away is still a (subnormal) neighbour, 39 is not.
  const std::vector<Point<1>> far = {{39.0}, {-38.0}, {kNaN}, {kInf}};
  const auto g = Neighbourhood<1>::make(far, kernel<1>({1.0}, "gaussian"));
  std::vector<Neighbour> near;
  g.near_into({0.0}, near);
  ASSERT_EQ(near.size(), 1u);
  EXPECT_EQ(near[0].index, 1u);
  EXPECT_LT(near[0].weight, 1.2e-314);
}

TEST(Neighbourhood, NonFiniteQueriesAndItems) {
  const std::vector<Point<2>> items = {{0.0, 0.0}, {kNaN, 0.0}, {0.0, kInf}, {0.1, 0.1}};
  const std::vector<Point<2>> bad_items = {{kNaN, 0.0}, {0.0, -kInf}};
  for (const char* name : {"quartic", "gaussian", "truncated_gaussian"}) {
    const auto k = kernel<2>({1.0, 1.0}, name);
    const auto n = Neighbourhood<2>::make(items, k);
    EXPECT_EQ(indices_near(n, {0.0, 0.0}), (Indices{0, 3})) << name;
    for (const Point<2>& q : {Point<2>{kNaN, 0.0}, Point<2>{0.0, kInf}, Point<2>{-kInf, 0.0}}) {
      EXPECT_TRUE(indices_near(n, q).empty()) << name;
    }
    const auto only_bad = Neighbourhood<2>::make(bad_items, k);
    EXPECT_TRUE(indices_near(only_bad, {0.0, 0.0}).empty()) << name;
    EXPECT_TRUE(indices_near(only_bad, {kNaN, 0.0}).empty()) << name;
    EXPECT_TRUE(indices_near(Neighbourhood<2>::make({}, k), {0.0, 0.0}).empty()) << name;
  }
}

TEST(Neighbourhood, CoincidentItemsInIndexOrder) {
  const std::vector<Point<3>> items = {{1, 1, 1}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}};
  const auto n = Neighbourhood<3>::make(items, kernel<3>({1.0, 1.0, 1.0}, "quartic"));
  EXPECT_EQ(indices_near(n, {1.0, 1.0, 1.2}), (Indices{0, 2, 3}));
}

TEST(Neighbourhood, SaturatedCellsWrapAround) {
  // Cell side 1e4: positions beyond 2^63 * 1e4 (about 9.2e22) saturate to the last cell; the
  // items of the first cell lie far out of reach of it.
  const std::vector<Point<1>> items = {{1e23}, {-1e23}, {1e23 + 5e3}, {-kInf}};
  const auto n = Neighbourhood<1>::make(items, kernel<1>({1e4}, "quartic"));
  EXPECT_EQ(indices_near(n, {1e23}), (Indices{0, 2}));
  EXPECT_EQ(indices_near(n, {-1e23}), (Indices{1}));
  EXPECT_EQ(indices_near(n, {-1e24}), Indices{});
  // The same on the second axis of a 2-D table.
  const std::vector<Point<2>> items2 = {{0.0, 1e23}, {0.0, -1e23}, {1.0, 1e23}};
  const auto n2 = Neighbourhood<2>::make(items2, kernel<2>({1e4, 1e4}, "quartic"));
  EXPECT_EQ(indices_near(n2, {0.5, 1e23}), (Indices{0, 2}));
  EXPECT_EQ(indices_near(n2, {0.5, -1e23}), (Indices{1}));
}

// The order the search promises, by brute force: every item of positive weight, ordered by its
// cell (the last axis most significant, as the cells are visited around the query), then by
// index. Under the Gaussian, which has no cells, in index order.
template <std::size_t D>
std::vector<Neighbour> brute_force(const std::vector<Point<D>>& items, const Kernel<D>& k,
                                   const Point<D>& q) {
  const auto extent = k.reach_per_axis();
  using Key = std::array<std::int64_t, D>;
  std::vector<std::pair<Key, Neighbour>> found;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const double w = k.weight(items[i], q);
    if (!(w > 0.0)) continue;
    Key key{};
    for (std::size_t a = 0; a < D && extent; ++a) {
      key[D - 1 - a] = support::saturating_i64(std::floor(items[i][a] / (*extent)[a]));
    }
    found.push_back({key, {i, w}});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Neighbour> out;
  for (const auto& f : found) out.push_back(f.second);
  return out;
}

// The same answers: the same indices, and the same weights to the bit.
void expect_same_neighbours(const std::vector<Neighbour>& near,
                            const std::vector<Neighbour>& expected) {
  ASSERT_EQ(near.size(), expected.size());
  for (std::size_t j = 0; j < near.size(); ++j) {
    EXPECT_EQ(near[j].index, expected[j].index);
    EXPECT_EQ(bits(near[j].weight), bits(expected[j].weight));
  }
}

// The search's answer is the brute force's, indices and weights to the bit.
template <std::size_t D>
void expect_brute_force(const Neighbourhood<D>& n, const std::vector<Point<D>>& items,
                        const Point<D>& q, std::vector<Neighbour>& near) {
  n.near_into(q, near);
  expect_same_neighbours(near, brute_force(items, n.kernel(), q));
}

// `outliers` puts a few items so far out that the table of cells is sparse.
template <std::size_t D>
void check_against_brute_force(const char* name, bool outliers) {
  std::mt19937_64 rng(17 + D);
  std::uniform_real_distribution<double> coordinate(-6.0, 6.0);
  std::vector<Point<D>> items(400);
  for (auto& p : items) {
    for (auto& c : p) c = std::round(coordinate(rng) * 4.0) / 4.0;  // many ties and cell edges
  }
  if (outliers) {
    for (std::size_t i = 0; i < items.size(); i += 97) items[i][i % D] = i % 2 ? 1e9 : -1e12;
  }
  std::array<double, D> bandwidth;
  for (std::size_t a = 0; a < D; ++a) bandwidth[a] = 0.75 + 0.5 * static_cast<double>(a);
  const auto k = kernel<D>(bandwidth, name, 1.25);
  const auto n = Neighbourhood<D>::make(items, k);
  std::vector<Neighbour> near;
  for (int t = 0; t < 200; ++t) {
    Point<D> q;
    for (auto& c : q) c = std::round(coordinate(rng) * 8.0) / 8.0;
    SCOPED_TRACE(testing::Message() << name << " D=" << D << " query " << t);
    expect_brute_force(n, items, q, near);
  }
}

TEST(Neighbourhood, AgreesWithABruteForceScan) {
  for (const char* name : {"quartic", "truncated_gaussian"}) {
    for (bool outliers : {false, true}) {
      vorel::test_support::for_each_dimension(
          [&]<std::size_t D>() { check_against_brute_force<D>(name, outliers); });
    }
  }
}

TEST(Neighbourhood, KeepsEveryItemOfPositiveWeightAtTheEdgeOfTheReach) {
  // Items a few units in the last place either side of the reach, along the axes and the
  // diagonals, around queries at awkward positions: what the search returns is exactly what a
  // scan of every item's weight gives.
  struct Case {
    const char* name;
    std::array<double, 2> bandwidth;
    double truncation;
  };
  // Also the cell sides that round (0.3 * 3 = 0.8999999999999999) or fall where a query's
  // quotient rounds (3.9999999999999996 / 4): items exactly at the truncation two cells away.
  const Case cases[] = {{"quartic", {0.3, 7.0}, 4.0},
                        {"truncated_gaussian", {1e-3, 1e3}, 2.5},
                        {"truncated_gaussian", {0.1, 0.7}, 3.0},
                        {"truncated_gaussian", {0.3, 0.3}, 3.0},
                        {"truncated_gaussian", {1.0, 1.0}, 4.0}};
  for (const Case& c : cases) {
    const auto k = kernel<2>(c.bandwidth, c.name, c.truncation);
    const auto reach = *k.reach_per_axis();
    for (const Point<2>& q : {Point<2>{0.0, 0.0}, Point<2>{0.1, -7.7}, Point<2>{123.456, 1e-3},
                              Point<2>{3.9999999999999996, 0.0}}) {
      std::vector<Point<2>> items;
      for (int m = -4; m <= 4; ++m) {
        const double f = 1.0 + m * 0x1p-52;
        for (const auto& [a, b] :
             {std::pair{1.0, 0.0}, {0.0, 1.0}, {-1.0, 0.0}, {0.0, -1.0}, {0.6, 0.8}, {-0.8, 0.6}}) {
          items.push_back({q[0] + a * reach[0] * f, q[1] + b * reach[1] * f});
        }
      }
      const auto n = Neighbourhood<2>::make(items, k);
      std::vector<Neighbour> near;
      n.near_into(q, near);
      const auto expected = brute_force(items, k, q);
      ASSERT_EQ(near.size(), expected.size()) << c.name;
      EXPECT_GT(near.size(), 0u);
      for (std::size_t j = 0; j < near.size(); ++j) EXPECT_EQ(near[j].index, expected[j].index);
    }
  }
}

// Items a few units in the last place either side of the reach, and either side of the cell
// boundaries around it, from queries on, beside and between cell boundaries: what the search
// returns is exactly what a scan of every item's weight gives. Returns how many of the items
// found lay two or more cells from the query's on some axis.
template <std::size_t D>
std::size_t check_edges(const char* name, const std::array<double, D>& bandwidth, double truncation,
                        const std::vector<Point<D>>& extra_queries) {
  const auto k = kernel<D>(bandwidth, name, truncation);
  // The Gaussian has no reach: its items are placed as for the truncated one.
  const auto reach = k.reach_per_axis().value_or(
      *kernel<D>(bandwidth, "truncated_gaussian", truncation).reach_per_axis());
  std::vector<Point<D>> queries = extra_queries;
  for (const double c : {0.0, 1.0, -3.0, 7.0}) {  // on a cell boundary, one ulp either side, mid
    for (const int ulps : {-1, 0, 1}) {
      Point<D> q;
      for (std::size_t a = 0; a < D; ++a) q[a] = nudge(c * reach[a], ulps);
      queries.push_back(q);
    }
    Point<D> mid;
    for (std::size_t a = 0; a < D; ++a) mid[a] = (c + 0.5) * reach[a];
    queries.push_back(mid);
  }
  std::size_t far = 0;
  std::vector<Neighbour> near;
  for (const Point<D>& q : queries) {
    std::vector<Point<D>> items;
    for (std::size_t a = 0; a < D; ++a) {
      for (const double side : {-1.0, 1.0}) {
        // At the reach along the axis (the other coordinates the query's), and along a diagonal.
        const double edge = q[a] + side * reach[a];
        const double base = std::floor(q[a] / reach[a]);
        for (int ulps = -3; ulps <= 3; ++ulps) {
          Point<D> x = q;
          x[a] = nudge(edge, ulps);
          items.push_back(x);
          for (std::size_t b = 0; b < D; ++b) x[b] = q[b] + side * 0.6 * reach[b];
          x[a] = q[a] + side * 0.8 * reach[a] * (1.0 + ulps * 0x1p-52);
          items.push_back(x);
        }
        // Either side of the boundaries of the cells one and two away.
        for (const double cell : {base + side, base + 2.0 * side, base + (side > 0 ? 3.0 : -1.0)}) {
          for (int ulps = -2; ulps <= 2; ++ulps) {
            Point<D> x = q;
            x[a] = nudge(cell * reach[a], ulps);
            items.push_back(x);
          }
        }
      }
    }
    const auto n = Neighbourhood<D>::make(items, k);
    SCOPED_TRACE(testing::Message() << name << " D=" << D << " bandwidth " << bandwidth[0]
                                    << " truncation " << truncation << " query " << q[0]);
    expect_brute_force(n, items, q, near);
    EXPECT_GT(near.size(), 0u);
    for (const Neighbour& x : near) {
      for (std::size_t a = 0; a < D; ++a) {
        const double offset =
            std::floor(items[x.index][a] / reach[a]) - std::floor(q[a] / reach[a]);
        if (std::fabs(offset) >= 2.0) {
          ++far;
          break;
        }
      }
    }
  }
  return far;
}

TEST(Neighbourhood, FindsItemsThatRoundingPutsTwoCellsAway) {
  // Bandwidths and truncations whose product rounds (0.3 * 3 = 0.8999999999999999, 0.7 * 3,
  // 1.1 * 2.5) or is exact (1 * 4), at several scales; the queries of the first cases are those
  // where an item exactly at the truncation lies two cells away (-0.9 from 0, 8 from
  // 3.9999999999999996).
  struct Case {
    const char* name;
    double bandwidth, truncation;
    double query;
  };
  const Case cases[] = {{"truncated_gaussian", 0.3, 3.0, 0.0},
                        {"truncated_gaussian", 1.0, 4.0, 3.9999999999999996},
                        {"truncated_gaussian", 0.7, 3.0, 2.1},
                        {"truncated_gaussian", 1.1, 2.5, -5.5},
                        {"truncated_gaussian", 1e-3, 2.5, 123.456},
                        {"truncated_gaussian", 0.1, 3.0, -7.7},
                        {"quartic", 0.3, 4.0, 0.1},
                        {"quartic", 7.0, 4.0, 1e-3},
                        {"quartic", 0.8999999999999999, 4.0, -0.9},
                        {"gaussian", 0.3, 3.0, 0.0}};
  std::size_t far = 0;
  for (const Case& c : cases) {
    far += check_edges<1>(c.name, {c.bandwidth}, c.truncation, {{c.query}});
    far += check_edges<2>(c.name, {c.bandwidth, 0.7}, c.truncation, {{c.query, 0.35}});
    far += check_edges<3>(c.name, {1.0, c.bandwidth, 0.3}, c.truncation, {{0.5, c.query, 0.0}});
  }
  EXPECT_GT(far, 0u);  // the cases do reach past the three cells around the query
}

// Kernels whose cells are much shorter than the reach of a positive weight, or of no length at
// all: a truncation so small that the squares of the scaled differences within about 1e-162
// bandwidths underflow to zero (all of them weigh the peak), a cell side that rounds in the
// subnormal range, and one that underflows to zero. The search still returns what a scan does.
TEST(Neighbourhood, DegenerateCellsStillFindEveryItemOfPositiveWeight) {
  struct Case {
    const char* name;
    std::array<double, 2> bandwidth;
    double truncation;
  };
  const Case cases[] = {{"truncated_gaussian", {1.0, 1.0}, 1e-200},
                        {"truncated_gaussian", {5e-324, 1.0}, 2.5},
                        {"quartic", {1e-320, 1e-310}, 4.0},
                        {"truncated_gaussian", {5e-324, 5e-324}, 0.1}};
  std::vector<Point<2>> items;
  for (const double x : {0.0, 5e-324, -1.5e-323, 1e-320, 1e-170, -3e-163, 1e-150, 1.0, -2.0}) {
    for (const double y : {0.0, -5e-324, 2e-322, 1e-165, -1e-300, 3.0}) items.push_back({x, y});
  }
  std::vector<Neighbour> near;
  for (const Case& c : cases) {
    const auto k = kernel<2>(c.bandwidth, c.name, c.truncation);
    const auto n = Neighbourhood<2>::make(items, k);
    for (const Point<2>& q : {Point<2>{0.0, 0.0}, Point<2>{5e-324, 0.0}, Point<2>{1e-170, 1e-165},
                              Point<2>{-1e-163, 2e-322}, Point<2>{1.0, 3.0}}) {
      SCOPED_TRACE(testing::Message() << c.name << " " << c.bandwidth[0] << " " << q[0]);
      expect_brute_force(n, items, q, near);
    }
  }
}

// The table built on a pool, in parts and ranges, is the serial one: the same items in the same
// order, and the same answers. Enough items for several parts, with repeated positions and
// non-finite ones; with far outliers the table is the sparse one.
TEST(Neighbourhood, BuiltOnAPoolIsTheSerialTable) {
  support::ThreadPool one(1), three(3), eight(8);
  std::mt19937_64 rng(29);
  std::normal_distribution<double> spread(0.0, 30.0);
  for (const bool outliers : {false, true}) {
    std::vector<Point<2>> items(30000);
    for (std::size_t i = 0; i < items.size(); ++i) {
      items[i] = {spread(rng) + (i % 3 == 0 ? 200.0 : 0.0), spread(rng)};
      if (i % 7 == 0) items[i] = items[i / 2];
      if (i % 1001 == 0) items[i][i % 2] = i % 4 ? kNaN : -kInf;
      if (outliers && i % 997 == 0) items[i][0] = i % 2 ? 1e9 : -3e12;
    }
    const auto k = kernel<2>({2.0, 1.5}, "truncated_gaussian", 2.0);
    const auto serial = Neighbourhood<2>::make(items, k);
    for (support::ThreadPool* pool : {&one, &three, &eight}) {
      const auto built = Neighbourhood<2>::make(items, k, *pool);
      const auto a = serial.cell_positions(), b = built.cell_positions();
      ASSERT_EQ(a.size(), b.size());
      EXPECT_TRUE(same_bits(a, b)) << pool->size();
      std::vector<Neighbour> x, y;
      for (int q = 0; q < 300; ++q) {
        const Point<2> at = items[rng() % items.size()];
        serial.near_into(at, x);
        built.near_into(at, y);
        ASSERT_NO_FATAL_FAILURE(expect_same_neighbours(x, y));
      }
    }
  }
}

TEST(Neighbourhood, OverLocatedItems) {
  using geometry::Located;
  const std::vector<Located<char, 2>> items = {
      {'a', {0.5, 0.0}}, {'b', {-0.5, 0.0}}, {'c', {5.0, 5.0}}};
  const auto n = Neighbourhood<2, Located<char, 2>>::make(items, kernel<2>({1.0, 1.0}, "quartic"));
  std::vector<Neighbour> near;
  n.near_into({0.0, 0.0}, near);
  ASSERT_EQ(near.size(), 2u);
  EXPECT_EQ(n.items()[near[0].index].item, 'b');
  EXPECT_EQ(n.items()[near[1].index].item, 'a');
}

}  // namespace
}  // namespace vorel::spatial
