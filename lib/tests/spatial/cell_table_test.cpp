#include "spatial/cell_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <tuple>
#include <vector>

#include "support/thread_pool.h"
#include "test_support.h"

namespace vorel::spatial {
namespace {

using vorel::test_support::kInf;
using vorel::test_support::kNaN;

// The members of the cells from `first` to `last` (within the occupied box), in the order
// visit_box runs them.
std::vector<std::size_t> visited(const CellTable<2>& table, const CellTable<2>::CellKey& first,
                                 const CellTable<2>::CellKey& last) {
  std::vector<std::size_t> out;
  const auto run = [&](std::size_t begin, std::size_t end) {
    for (std::size_t m = begin; m < end; ++m) out.push_back(table.members()[m]);
  };
  table.visit_box(first, last, run);
  return out;
}

TEST(CellTable, BinsTheFiniteItemsCellByCellInTableOrder) {
  // Cells of side 2 by 1: item i sits in the cell written beside it.
  const std::vector<Point<2>> items = {
      {1.0, 0.5},    // (0, 0)
      {-0.5, 0.5},   // (-1, 0)
      {3.0, -1.0},   // (1, -1): the first row
      {kNaN, 0.0},   // no cell
      {0.0, 0.0},    // (0, 0), after item 0
      {1.9, 1.99},   // (0, 1)
      {-kInf, 1.0},  // no cell
      {-4.0, 1.5},   // (-2, 1)
  };
  CellTable<2> table;
  table.build(std::span<const Point<2>>(items), {2.0, 1.0}, nullptr);
  // The last axis most significant, the first next, then the index.
  const std::vector<std::size_t> expected = {2, 1, 0, 4, 7, 5};
  EXPECT_EQ(std::vector<std::size_t>(table.members().begin(), table.members().end()), expected);
  ASSERT_EQ(table.positions().size(), expected.size());
  for (std::size_t m = 0; m < expected.size(); ++m) {
    EXPECT_EQ(table.positions()[m], items[expected[m]]) << m;
  }
  EXPECT_EQ(table.lo(0), -2);
  EXPECT_EQ(table.hi(0), 1);
  EXPECT_EQ(table.lo(1), -1);
  EXPECT_EQ(table.hi(1), 1);
  EXPECT_EQ(table.cell_coordinate(-0.0, 0), 0);
  EXPECT_EQ(table.cell_coordinate(-1e-300, 0), -1);
  EXPECT_EQ(table.cell_coordinate(1e300, 0), std::numeric_limits<std::int64_t>::max());
  // A box of cells: its rows in table order, each row's cells in a run.
  EXPECT_EQ(visited(table, {-1, 0}, {0, 1}), (std::vector<std::size_t>{1, 0, 4, 5}));
  EXPECT_EQ(visited(table, {1, 1}, {1, 1}), std::vector<std::size_t>{});

  CellTable<2> nothing;
  nothing.build(std::span<const Point<2>>(items.data() + 3, 1), {2.0, 1.0}, nullptr);
  EXPECT_TRUE(nothing.empty());
}

TEST(CellTable, DenseSparseAndParallelTablesVisitTheSameItems) {
  // The same items with and without far outliers (which make the table sparse), built serially
  // and on pools: every box visits the same items in the same order, outliers aside.
  support::ThreadPool three(3);
  std::vector<Point<2>> items;
  for (int i = 0; i < 20000; ++i) {
    items.push_back({std::fmod(i * 0.618, 37.0) - 18.0, std::fmod(i * 0.414, 23.0) - 11.0});
  }
  std::vector<Point<2>> with_outliers = items;
  with_outliers.push_back({1e12, 0.0});
  with_outliers.push_back({0.0, -1e15});
  const std::array<double, 2> side = {1.5, 0.75};
  CellTable<2> dense, sparse, dense_on_pool, sparse_on_pool;
  dense.build(std::span<const Point<2>>(items), side, nullptr);
  dense_on_pool.build(std::span<const Point<2>>(items), side, &three);
  sparse.build(std::span<const Point<2>>(with_outliers), side, nullptr);
  sparse_on_pool.build(std::span<const Point<2>>(with_outliers), side, &three);
  // Boxes within the occupied box of the dense table (which a box must lie within).
  const std::int64_t x0 = dense.lo(0), x1 = dense.hi(0), y0 = dense.lo(1), y1 = dense.hi(1);
  for (const auto& [first, last] :
       {std::pair<CellTable<2>::CellKey, CellTable<2>::CellKey>{{-3, -3}, {2, 4}},
        {{x0, y0}, {x1, y1}},
        {{5, -1}, {5, -1}},
        {{x0, 0}, {x1, 0}}}) {
    const auto expected = visited(dense, first, last);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(visited(dense_on_pool, first, last), expected);
    EXPECT_EQ(visited(sparse, first, last), expected);
    EXPECT_EQ(visited(sparse_on_pool, first, last), expected);
  }
}

}  // namespace
}  // namespace vorel::spatial
