#include "raster/intersection.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "test_support.h"

namespace vorel::raster::intersection {
namespace {

using Segments = std::vector<std::pair<std::int64_t, std::int64_t>>;
using vorel::test_support::kNaN;

// The identity geotransform puts node (i, j) at x = j + 0.5, y = i + 0.5.
constexpr Geotransform kIdentity = {0, 1, 0, 0, 0, 1};

ElevationGrid grid_of(const std::vector<std::vector<double>>& rows, Geotransform gt = kIdentity) {
  ElevationGrid grid;
  grid.rows = rows.size();
  grid.columns = rows.empty() ? 0 : rows[0].size();
  grid.geotransform = gt;
  for (const auto& row : rows)
    grid.elevations.insert(grid.elevations.end(), row.begin(), row.end());
  return grid;
}

// The horizontal plane z = 10: every signed distance is z - 10.
const structural::Plane kLevel10 = {{0, 0, 10}, {0, 0, 1}};

PlaneGridIntersection trace(const std::vector<std::vector<double>>& rows,
                            std::optional<double> nodata = std::nullopt) {
  return intersect_plane_grid(kLevel10, grid_of(rows), nodata);
}

Segments segments_of(const PlaneGridIntersection& r) {
  Segments out;
  for (std::size_t k = 0; k < r.segment_count(); ++k) out.push_back(r.segment(k));
  return out;
}

// The side of the single cell of a 2 x 2 DEM (identity geotransform) a vertex lies on:
// 0 = A-B (y 0.5), 1 = B-C (x 1.5), 2 = D-C (y 1.5), 3 = A-D (x 0.5).
int edge_of(const geometry::Point<3>& p) {
  if (p[1] == 0.5) return 0;
  if (p[0] == 1.5) return 1;
  if (p[1] == 1.5) return 2;
  if (p[0] == 0.5) return 3;
  return -1;
}

TEST(IntersectPlaneGrid, GridsTooSmallOrOffThePlaneGiveNothing) {
  for (const auto& rows : std::vector<std::vector<std::vector<double>>>{
           {}, {{1, 2, 3, 4, 5}}, {{1}, {2}, {3}}, {{11, 12}, {13, 14}}, {{10, 10}, {10, 10}}}) {
    const PlaneGridIntersection r = trace(rows);
    EXPECT_EQ(r.point_count(), 0u);
    EXPECT_EQ(r.segment_count(), 0u);
  }
}

TEST(IntersectPlaneGrid, OneCornerAbove) {
  const PlaneGridIntersection r = trace({{11, 9}, {9, 9}});
  ASSERT_EQ(r.point_count(), 2u);
  EXPECT_EQ(r.point(0), (geometry::Point<3>{0.5, 1.0, 10}));  // on A-D, made first
  EXPECT_EQ(r.point(1), (geometry::Point<3>{1.0, 0.5, 10}));  // on A-B
  EXPECT_EQ(segments_of(r), (Segments{{0, 1}}));
}

TEST(IntersectPlaneGrid, VerticesAreSharedAcrossCellSidesOnly) {
  // The middle column is below: the two cells' chords touch different sides.
  const PlaneGridIntersection apart = trace({{11, 9, 11}, {11, 9, 11}});
  EXPECT_EQ(apart.point_count(), 4u);
  EXPECT_EQ(segments_of(apart), (Segments{{0, 1}, {2, 3}}));
  // Cases 3 and 3: the side at column 1 is crossed once and used by both chords.
  const PlaneGridIntersection shared = trace({{11, 11, 11}, {9, 9, 9}});
  EXPECT_EQ(shared.point_count(), 3u);
  EXPECT_EQ(segments_of(shared), (Segments{{0, 1}, {1, 2}}));
  // Down the rows: the side on row 1 is shared by the cells above and below it.
  const PlaneGridIntersection down = trace({{11, 9}, {11, 9}, {11, 9}});
  EXPECT_EQ(down.point_count(), 3u);
  EXPECT_EQ(segments_of(down), (Segments{{0, 1}, {1, 2}}));
  EXPECT_EQ(down.point(1), (geometry::Point<3>{1.0, 1.5, 10}));
}

TEST(IntersectPlaneGrid, NodeOnThePlaneCountsAsAbove) {
  const PlaneGridIntersection r = trace({{10, 9}, {9, 9}});
  ASSERT_EQ(r.point_count(), 2u);  // two vertices at node A, not merged
  EXPECT_EQ(r.point(0), (geometry::Point<3>{0.5, 0.5, 10}));
  EXPECT_EQ(r.point(1), (geometry::Point<3>{0.5, 0.5, 10}));
  EXPECT_EQ(segments_of(r), (Segments{{0, 1}}));
  EXPECT_EQ(zero_as_positive(-0.0), 2.2250738585072014e-308);
  EXPECT_EQ(zero_as_positive(0.0), 2.2250738585072014e-308);
  EXPECT_EQ(zero_as_positive(-1e-320), -1e-320);
}

TEST(IntersectPlaneGrid, SaddlesFollowTheCentreValue) {
  struct Case {
    std::vector<std::vector<double>> dem;
    std::array<int, 4> edges;  // first chord's edges, then the second's
  };
  const Case cases[] = {
      {{{11, 9}, {9, 11}}, {3, 0, 1, 2}},  // case 5, mean 0 counts as negative
      {{{12, 9}, {9, 12}}, {3, 2, 0, 1}},  // case 5, mean 0.5
      {{{9, 11}, {11, 9}}, {3, 2, 0, 1}},  // case 10, mean 0
      {{{9, 12}, {12, 9}}, {3, 0, 1, 2}},  // case 10, mean 0.5
  };
  for (const Case& c : cases) {
    const PlaneGridIntersection r = trace(c.dem);
    ASSERT_EQ(r.point_count(), 4u);
    EXPECT_EQ(segments_of(r), (Segments{{0, 1}, {2, 3}}));
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(edge_of(r.point(k)), c.edges[k]) << c.dem[0][0] << " " << k;
  }
}

TEST(IntersectPlaneGrid, MissingNodesRemoveTheirCells) {
  const std::vector<std::vector<double>> dem = {
      {11, 11, 11, 9}, {11, -9999, 11, 9}, {11, 11, 11, 9}};
  // Without nodata, -9999 is an elevation deep below the plane.
  EXPECT_EQ(trace(dem).segment_count(), 6u);
  // As nodata, it removes the four cells around it; the last column of cells remains.
  const PlaneGridIntersection r = trace(dem, -9999.0);
  EXPECT_EQ(r.point_count(), 3u);
  EXPECT_EQ(segments_of(r), (Segments{{0, 1}, {1, 2}}));
  for (std::size_t k = 0; k < r.point_count(); ++k) EXPECT_EQ(r.point(k)[0], 3.0);

  // NaN removes its cells whether or not nodata is given; a NaN nodata matches nothing.
  std::vector<std::vector<double>> with_nan = dem;
  with_nan[1][1] = kNaN;
  EXPECT_EQ(trace(with_nan).point_count(), 3u);
  EXPECT_EQ(trace(with_nan, kNaN).point_count(), 3u);
  EXPECT_EQ(trace(dem, kNaN).segment_count(), 6u);
  // A nodata of 0 also matches -0.
  EXPECT_EQ(trace({{-0.0, 9}, {11, 11}}, 0.0).point_count(), 0u);
}

TEST(IntersectPlaneGrid, NonFinitePlaneOrGeotransformYieldsNothing) {
  const std::vector<std::vector<double>> dem = {{11, 9}, {9, 9}};
  EXPECT_EQ(intersect_plane_grid({{0, 0, kNaN}, {0, 0, 1}}, grid_of(dem), {}).point_count(), 0u);
  EXPECT_EQ(intersect_plane_grid(kLevel10, grid_of(dem, {kNaN, 1, 0, 0, 0, 1}), {}).point_count(),
            0u);
}

// On a rough DEM and a tilted plane and geotransform: every vertex lies on the plane and on a
// cell side, and every vertex is used by one chord, or by two when both cells of its side are
// crossed.
TEST(IntersectPlaneGrid, ChordsChainThroughSharedVertices) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> noise(-3.0, 3.0);
  const std::size_t rows = 40, columns = 50;
  std::vector<std::vector<double>> dem(rows, std::vector<double>(columns));
  for (auto& row : dem) {
    for (double& z : row) z = 100.0 + noise(random);
  }
  const Geotransform gt = {1000.0, 10.0, 1.5, 5000.0, -0.5, -10.0};
  const structural::Plane plane =
      *structural::GeologicalPlane{120.0, 35.0}.to_plane({1200.0, 4800.0, 100.0});
  const PlaneGridIntersection r = intersect_plane_grid(plane, grid_of(dem, gt), {});
  ASSERT_GT(r.segment_count(), 20u);
  std::vector<int> uses(r.point_count(), 0);
  for (std::size_t k = 0; k < r.segment_count(); ++k) {
    const auto [a, b] = r.segment(k);
    ASSERT_LT(static_cast<std::size_t>(a), r.point_count());
    ASSERT_LT(static_cast<std::size_t>(b), r.point_count());
    ++uses[a];
    ++uses[b];
  }
  for (std::size_t k = 0; k < r.point_count(); ++k) {
    EXPECT_TRUE(uses[k] == 1 || uses[k] == 2);
    const geometry::Point<3> p = r.point(k);
    const double f =
        ((p[0] - plane.point[0]) * plane.normal.x + (p[1] - plane.point[1]) * plane.normal.y) +
        (p[2] - plane.point[2]) * plane.normal.z;
    EXPECT_NEAR(f, 0.0, 1e-9);
  }
  // Vertices made once: no two share their position, as a rough DEM has no node on the plane.
  std::map<std::array<double, 3>, int> seen;
  for (std::size_t k = 0; k < r.point_count(); ++k) EXPECT_EQ(seen[r.point(k)]++, 0);
}

// Against a direct count on an integer DEM around the plane z = 10 (many nodes exactly on it)
// with missing nodes: one chord per mixed cell, two per saddle, and one vertex per crossed side
// of a cell that has all four corners.
TEST(IntersectPlaneGrid, CountsMatchADirectTally) {
  std::mt19937_64 random(13);
  std::uniform_int_distribution<int> level(8, 12), missing(0, 40);
  const std::size_t rows = 60, columns = 70;
  std::vector<std::vector<double>> dem(rows, std::vector<double>(columns));
  for (auto& row : dem) {
    for (double& z : row) z = missing(random) == 0 ? -9999.0 : level(random);
  }
  const PlaneGridIntersection r = trace(dem, -9999.0);

  const auto valid = [&](std::size_t i, std::size_t j) {  // cell (i, j) has its four corners
    return i + 1 < rows && j + 1 < columns && dem[i][j] != -9999.0 && dem[i][j + 1] != -9999.0 &&
           dem[i + 1][j] != -9999.0 && dem[i + 1][j + 1] != -9999.0;
  };
  const auto above = [&](std::size_t i, std::size_t j) { return dem[i][j] >= 10.0; };
  std::size_t chords = 0, sides = 0;
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < columns; ++j) {
      if (valid(i, j)) {
        const int c = (above(i, j) ? 1 : 0) | (above(i, j + 1) ? 2 : 0) |
                      (above(i + 1, j + 1) ? 4 : 0) | (above(i + 1, j) ? 8 : 0);
        chords += c == 0 || c == 15 ? 0 : (c == 5 || c == 10 ? 2 : 1);
      }
      // The side to the east of node (i, j), in the cells above and below it.
      if (j + 1 < columns && above(i, j) != above(i, j + 1) &&
          ((i > 0 && valid(i - 1, j)) || valid(i, j))) {
        ++sides;
      }
      // The side to the south, in the cells left and right of it.
      if (i + 1 < rows && above(i, j) != above(i + 1, j) &&
          ((j > 0 && valid(i, j - 1)) || valid(i, j))) {
        ++sides;
      }
    }
  }
  EXPECT_GT(chords, 500u);
  EXPECT_EQ(r.segment_count(), chords);
  EXPECT_EQ(r.point_count(), sides);
}

// The bit patterns of some doubles, to compare them exactly (NaN and the sign of zero too).
std::vector<std::uint64_t> bits_of(const std::vector<double>& values) {
  std::vector<std::uint64_t> bits;
  for (double v : values) bits.push_back(std::bit_cast<std::uint64_t>(v));
  return bits;
}

// The sweep against the direct cell-by-cell trace, bit for bit, on random grids made to meet
// what the sweep does its own way: widths about its runs of 64 nodes, long stretches on one side
// with lone crossings (at the ends of runs too), nodes exactly on the plane and signed zeros,
// nodata, NaN and infinite nodes, north-up geotransforms with zeros of either sign beside
// rotated and non-finite ones, and normals with zero, negative or -0 components.
TEST(IntersectPlaneGrid, SweepGivesTheBitsOfTheCellByCellTrace) {
  std::mt19937_64 random(2024);
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  const std::size_t heights[] = {2, 3, 5, 17};
  const std::size_t widths[] = {2, 3, 7, 8, 9, 63, 64, 65, 66, 127, 128, 129, 200};
  const Geotransform geotransforms[] = {
      kIdentity,
      {1000, 10, 0, 5000, 0, -10},
      {-0.0, -0.0, -0.0, 0, -0.0, 1},  // every column term -0: x is -0 + row term
      {-0.0, 1, -0.0, -0.0, 0, -1},
      {0, 1, -0.0, -0.0, -0.0, -0.0},  // every y is -0
      {1000, 10, 1.5, 5000, -0.5, -10},
      {1000, 10, 0, 5000, -0.5, -10},
      {1000, 10, 1.5, 5000, 0, -10},
      {kNaN, 1, 0, 0, 0, 1},
      {0, 1, std::numeric_limits<double>::infinity(), 0, 0, 1},
  };
  const std::optional<double> nodatas[] = {std::nullopt, -9999.0, kNaN, 0.0};
  const double odd_values[] = {-9999.0,
                               kNaN,
                               -kNaN,
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               0.0,
                               -0.0,
                               1e308};
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::size_t chords = 0;
  for (int seed = 0; seed < 1000; ++seed) {
    const std::size_t rows = heights[pick(std::size(heights))];
    const std::size_t columns = widths[pick(std::size(widths))];
    ElevationGrid grid;
    grid.rows = rows;
    grid.columns = columns;
    grid.geotransform = geotransforms[pick(std::size(geotransforms))];
    grid.elevations.resize(rows * columns);
    const int style = seed % 4;
    for (double& z : grid.elevations) {
      switch (style) {
        case 0:  // levels about 10, many exactly on the horizontal planes
          z = static_cast<double>(9 + pick(3));
          break;
        case 1:  // rough
          z = 10.0 + 3.0 * unit(random);
          break;
        default:  // below, but for lone nodes (placed after)
          z = 5.0 + unit(random);
      }
    }
    if (style >= 2) {
      const std::size_t lone[] = {0, 62, 63, 64, 65, 127, 128, columns - 1, pick(columns)};
      for (std::size_t j : lone) {
        if (j < columns) grid.elevations[pick(rows) * columns + j] = 15.0;
      }
    }
    if (style == 3) {
      for (int k = 0; k < 4; ++k) {
        grid.elevations[pick(rows * columns)] = odd_values[pick(std::size(odd_values))];
      }
    }
    // Horizontal planes through z = 10 (signed distance z - 10, or 10 - z, its zero terms of
    // either sign), or a random tilt, steeper than vertical at times.
    structural::Plane plane;
    switch (pick(6)) {
      case 0:
        plane = {{0, 0, 10}, {0, 0, 1}};
        break;
      case 1:
        plane = {{1e6, 1e6, 10}, {-0.0, 0.0, -1}};
        break;
      case 2:
        plane = {{-1e6, 5, 10}, {0.0, -0.0, 1}};
        break;
      case 3:  // on the plane, a node at x = -0 is at distance -0, one at x = +0 at +0
        plane = {{0, 1e6, 10}, {0, 0, -1}};
        break;
      case 4:  // the same for y
        plane = {{1e6, 0, 10}, {0, 0, -1}};
        break;
      default: {
        const double x = grid.geotransform[0], y = grid.geotransform[3];
        plane = *structural::GeologicalPlane{360.0 * unit(random), 100.0 * unit(random)}.to_plane(
            {x + 20.0 * unit(random), y + 20.0 * unit(random), 10.0});
      }
    }
    const std::optional<double> nodata = nodatas[pick(std::size(nodatas))];

    const PlaneGridIntersection sweep = intersect_plane_grid(plane, grid, nodata);
    const PlaneGridIntersection direct = intersect_plane_grid_cell_by_cell(plane, grid, nodata);
    EXPECT_EQ(bits_of(sweep.points), bits_of(direct.points)) << "seed " << seed;
    EXPECT_EQ(sweep.segments, direct.segments) << "seed " << seed;
    chords += sweep.segment_count();
  }
  EXPECT_GT(chords, 5000u);  // the grids are crossed, not just passed over
}

}  // namespace
}  // namespace vorel::raster::intersection
