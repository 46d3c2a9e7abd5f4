#include "structural/best_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "geometry/coincidence_merge.h"
#include "structural/attitude.h"
#include "support/extent.h"
#include "support/numeric.h"
#include "test_support.h"

namespace vorel::structural::best_fit {
namespace {

using vorel::test_support::kInf;
using vorel::test_support::kNaN;

using Points = std::vector<Point<3>>;

// The field of a call that must succeed and find points.
GeoplaneField field_of(const Points& points, double cell_size, double coincidence = 0.1,
                       double max_collinearity = 3.0) {
  auto result = best_fit_geoplanes(points, cell_size, coincidence, max_collinearity);
  EXPECT_TRUE(result.has_value());
  EXPECT_TRUE(result->has_value());
  return std::move(**result);
}

// The number of distinct points in a cell; 0 for a cell that is not listed (empty).
std::uint64_t count_at(const GeoplaneField& f, std::uint64_t row, std::uint64_t column) {
  for (const CellCount& c : f.cell_counts) {
    if (c.cell == std::array<std::uint64_t, 2>{row, column}) return c.count;
  }
  return 0;
}

// Every field of two results, compared bit for bit.
void expect_same_field(const GeoplaneField& a, const GeoplaneField& b) {
  ASSERT_EQ(a.cells.size(), b.cells.size());
  for (std::size_t k = 0; k < a.cells.size(); ++k) {
    const CellFit &p = a.cells[k], &q = b.cells[k];
    EXPECT_EQ(p.centre, q.centre);
    EXPECT_EQ(p.cell, q.cell);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(p.dip_dir), std::bit_cast<std::uint64_t>(q.dip_dir));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(p.dip_angle), std::bit_cast<std::uint64_t>(q.dip_angle));
    EXPECT_EQ(p.centroid, q.centroid);
    EXPECT_EQ(p.singular_values, q.singular_values);
    EXPECT_EQ(p.point_count, q.point_count);
  }
  ASSERT_EQ(a.cell_counts.size(), b.cell_counts.size());
  for (std::size_t k = 0; k < a.cell_counts.size(); ++k) {
    EXPECT_EQ(a.cell_counts[k].cell, b.cell_counts[k].cell);
    EXPECT_EQ(a.cell_counts[k].count, b.cell_counts[k].count);
  }
  EXPECT_EQ(a.grid_x_min, b.grid_x_min);
  EXPECT_EQ(a.grid_y_max, b.grid_y_max);
  EXPECT_EQ(a.grid_rows, b.grid_rows);
  EXPECT_EQ(a.grid_columns, b.grid_columns);
  EXPECT_EQ(a.distinct_points, b.distinct_points);
  EXPECT_EQ(a.non_empty_cells, b.non_empty_cells);
  EXPECT_EQ(a.cells_fitted, b.cells_fitted);
  EXPECT_EQ(a.cells_too_few_points, b.cells_too_few_points);
  EXPECT_EQ(a.cells_collinear, b.cells_collinear);
}

TEST(Attitude, FromUnitNormals) {
  struct Case {
    algebra::Vector3 n;
    double dip_dir, dip;
  };
  const Case cases[] = {
      {{0, 0, 1}, 0, 0},
      {{0, 0, -1}, 180, 0},  // turned upward: (-0, -0) points at -180 degrees
      {{1, 0, 0}, 90, 90},
      {{-1, 0, 0}, 270, 90},
      {{0, -1, 0}, 180, 90},
      {{-0.5, 0, -0.8660254037844387}, 90, 30},                     // turned upward
      {{-1e-20, 0.7071067811865476, 0.7071067811865476}, 360, 45},  // not folded to 0
  };
  for (const Case& c : cases) {
    const Attitude a = attitude_of_normal(c.n);
    EXPECT_NEAR(a.dip_dir, c.dip_dir, 1e-12) << c.n.x << " " << c.n.y << " " << c.n.z;
    EXPECT_NEAR(a.dip_angle, c.dip, 1e-12) << c.n.x << " " << c.n.y << " " << c.n.z;
  }
  EXPECT_EQ(attitude_of_normal({-1e-20, 1, 1}).dip_dir, 360.0);
  EXPECT_TRUE(std::signbit(attitude_of_normal({-0.0, 1, 0}).dip_dir));       // -0.0 is not negative
  EXPECT_EQ(attitude_of_normal({0, 0, 1.0000000000000002}).dip_angle, 0.0);  // clamped, not NaN
  EXPECT_TRUE(std::isnan(attitude_of_normal({0, 0, kNaN}).dip_angle));       // not 180
}

TEST(Collinearity, Rule) {
  EXPECT_EQ(collinearity(2.0, 2.0), 0.0);
  EXPECT_TRUE(std::signbit(collinearity(2.0, 2.0)));
  EXPECT_EQ(collinearity(1.0, 0.001), 3.0);
  EXPECT_EQ(collinearity(1.0, 1e-6), kInf);
  EXPECT_EQ(collinearity(1.0, 0.0), kInf);
  EXPECT_TRUE(std::isnan(collinearity(kNaN, 1.0)));
  EXPECT_TRUE(std::isnan(collinearity(1.0, kNaN)));
}

TEST(FitPlane, ThirtyDegreesTowardEast) {
  const double drop = -std::tan(30.0 * algebra::kDegToRad);
  const Points points = {{0, 0, 0}, {1, 0, drop}, {0, 1, 0}};
  const auto fit = fit_plane(points);
  ASSERT_TRUE(fit);
  EXPECT_NEAR(fit->dip_dir, 90.0, 1e-12);
  EXPECT_NEAR(fit->dip_angle, 30.0, 1e-12);
  EXPECT_EQ(fit->point_count, 3u);
  EXPECT_EQ(fit->centroid[0], 1.0 / 3.0);
  EXPECT_LT(fit->singular_values[2], 1e-7);
}

TEST(FitPlane, SquareInTheHorizontal) {
  const auto fit = fit_plane(Points{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}});
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->singular_values, (std::array<double, 3>{std::sqrt(2.0), std::sqrt(2.0), 0.0}));
  EXPECT_FALSE(std::signbit(fit->singular_values[2]));
  EXPECT_EQ(fit->dip_angle, 0.0);
  EXPECT_TRUE(std::signbit(collinearity(fit->singular_values[0], fit->singular_values[1])));
}

TEST(FitPlane, NoPlane) {
  EXPECT_FALSE(fit_plane(Points{}));
  EXPECT_FALSE(fit_plane(Points{{0, 0, 0}, {1, 1, 1}}));
  EXPECT_FALSE(fit_plane(Points{{3, 4, 5}, {3, 4, 5}, {3, 4, 5}}));  // no scatter
  // One NaN or infinite coordinate among points of a plane: no plane, rather than one fitted
  // to the coordinates it did not reach.
  for (const double bad : {kNaN, kInf, -kInf}) {
    for (int c = 0; c < 3; ++c) {
      Points points = {{0, 0, 0}, {1, 0, -1}, {0, 1, 0}, {1, 1, -1}, {0.5, 0.5, -0.5}};
      points[4][c] = bad;
      EXPECT_FALSE(fit_plane(points)) << bad << " in coordinate " << c;
    }
  }
  // On a line: a plane, but s2 = 0 and the collinearity is infinite.
  const auto line = fit_plane(Points{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  ASSERT_TRUE(line);
  EXPECT_EQ(line->singular_values[1], 0.0);
  EXPECT_EQ(collinearity(line->singular_values[0], line->singular_values[1]), kInf);
}

TEST(BestFitGeoplanes, ParameterTest) {
  const Points one = {{1, 2, 3}};
  for (const double bad : {0.0, -0.0, -1.0, kNaN, kInf}) {
    for (const auto& [cell, coincidence] : {std::pair{bad, 0.1}, std::pair{1.0, bad}}) {
      const auto r = best_fit_geoplanes(one, cell, coincidence, 3.0);
      ASSERT_TRUE(r.has_value());
      EXPECT_FALSE(r->has_value());
      EXPECT_FALSE(valid_parameters(cell, coincidence));
    }
  }
  const auto none = best_fit_geoplanes(Points{}, 1.0, 0.1, 3.0);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  // The least subnormal passes; one point gives a grid of one cell.
  const GeoplaneField f = field_of(one, 5e-324, 5e-324);
  EXPECT_EQ(f.grid_rows, 1u);
  EXPECT_EQ(f.grid_columns, 1u);
  EXPECT_EQ(f.cells_too_few_points, 1u);
}

TEST(BestFitGeoplanes, CoincidenceMerge) {
  struct Case {
    Points points;
    std::uint64_t distinct;
  };
  const Case cases[] = {
      {{{0, 0, 0}, {0.05, 0, 0}}, 1},
      {{{0, 0, 0}, {0.1, 0, 0}}, 2},                 // the test is strict
      {{{0, 0, 0}, {0.08, 0, 0}, {0.16, 0, 0}}, 2},  // B goes; C is never compared with it
      {{{0.09, 0, 0}, {0.11, 0, 0}}, 1},             // in neighbouring voxels
      {{{-0.01, -0.01, -0.01}, {0.01, 0.01, 0.01}}, 1},
      // Non-finite points are dropped before the merge, never compared.
      {{{kNaN, 0, 0}, {kNaN, 0, 0}, {0, 0, 0}}, 1},
      {{{kInf, 0, 0}, {kInf, 0, 0}, {0, 0, 0}, {0, -kInf, 0.05}}, 1},
      // Beyond 2^63 voxels the keys saturate; equal or near points still merge.
      {{{1e300, 0, 0}, {1e300, 0.05, 0}, {1e300, 0, 0.5}, {-1e300, 0, 0}}, 3},
  };
  for (const Case& c : cases) {
    const GeoplaneField f = field_of(c.points, 1e300);
    EXPECT_EQ(f.input_points, c.points.size());
    EXPECT_EQ(f.distinct_points, c.distinct) << c.points[1][0];
  }
  // A coincidence distance whose square is 0 merges nothing, even equal points.
  EXPECT_EQ(field_of({{1, 1, 1}, {1, 1, 1}}, 1.0, 1e-200).distinct_points, 2u);
}

TEST(BestFitGeoplanes, MergeStaysLinearWhereVoxelsCannotSeparatePoints) {
  // Many points in one voxel that can never merge: equal points when d * d is 0, NaN points
  // (dropped: nothing is left to fit), and distinct points whose voxel keys all saturate.
  const std::size_t n = 100000;
  Points equal(n, Point<3>{5, 5, 5}), nan(n, Point<3>{kNaN, kNaN, kNaN}), far(n);
  for (std::size_t k = 0; k < n; ++k) far[k] = {1e300 + static_cast<double>(k) * 1e285, 0, 0};
  EXPECT_EQ(field_of(equal, 1.0, 1e-170).distinct_points, n);
  const auto none = best_fit_geoplanes(nan, 1.0, 0.1, 3.0);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  const auto r = best_fit_geoplanes(far, 1.0, 1e-10, 3.0);  // a span of 1e290 cells: refused
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(field_of(far, 1e300, 1e-10).distinct_points, n);
}

TEST(BestFitGeoplanes, GridAndCellBoundaries) {
  const Points points = {{0, 0, 0}, {10, 5, 0}, {10, 0, 0}, {0, 5, 0}, {2, 3, 0}};
  const GeoplaneField f = field_of(points, 2.0);
  EXPECT_EQ(f.grid_columns, 6u);
  EXPECT_EQ(f.grid_rows, 3u);
  EXPECT_EQ(f.grid_x_min, 0.0);
  EXPECT_EQ(f.grid_y_max, 5.0);
  EXPECT_EQ(count_at(f, 2, 0), 1u);  // (0, 0)
  EXPECT_EQ(count_at(f, 0, 5), 1u);  // (10, 5)
  EXPECT_EQ(count_at(f, 2, 5), 1u);  // (10, 0)
  EXPECT_EQ(count_at(f, 0, 0), 1u);  // (0, 5)
  EXPECT_EQ(count_at(f, 1, 1), 1u);  // (2, 3), on the corner of four cells
  EXPECT_EQ(f.non_empty_cells, 5u);
  EXPECT_EQ(f.cell_counts.size(), f.non_empty_cells);  // the occupied cells alone, in order
  for (std::size_t k = 1; k < f.cell_counts.size(); ++k) {
    EXPECT_LT(f.cell_counts[k - 1].cell, f.cell_counts[k].cell);
  }
  std::uint64_t total = 0;
  for (const CellCount& c : f.cell_counts) total += c.count;
  EXPECT_EQ(total, f.distinct_points);

  // Cell (0, 0) spans x 0 to 2 and y 3 to 5: its centre is (1, 4).
  Points with_plane = points;
  with_plane.insert(with_plane.end(), {{1, 5, 0}, {0.5, 4, 1}});
  const GeoplaneField g = field_of(with_plane, 2.0);
  ASSERT_EQ(g.cells.size(), 1u);
  EXPECT_EQ(g.cells[0].cell, (std::array<std::uint64_t, 2>{0, 0}));
  EXPECT_EQ(g.cells[0].centre, (std::array<double, 2>{1, 4}));
  EXPECT_EQ(g.cells_too_few_points, 4u);
}

TEST(BestFitGeoplanes, ThirtyDegreePlaneInOneCell) {
  const GeoplaneField f =
      field_of({{0, 0, 0}, {1, 0, -std::tan(30.0 * algebra::kDegToRad)}, {0, 1, 0}}, 5.0);
  ASSERT_EQ(f.cells.size(), 1u);
  EXPECT_NEAR(f.cells[0].dip_dir, 90.0, 1e-12);
  EXPECT_NEAR(f.cells[0].dip_angle, 30.0, 1e-12);
  EXPECT_EQ(f.cells[0].point_count, 3u);
}

TEST(BestFitGeoplanes, CollinearityAndTooFewPoints) {
  const Points line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  const GeoplaneField only_line = field_of(line, 5.0, 0.1, 1e300);
  EXPECT_TRUE(only_line.cells.empty());
  EXPECT_EQ(only_line.cells_collinear, 1u);
  EXPECT_EQ(only_line.non_empty_cells, 1u);
  // +inf keeps even an infinitely collinear cell; NaN and negatives refuse every plane.
  EXPECT_EQ(field_of(line, 5.0, 0.1, kInf).cells_fitted, 1u);
  const Points square = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  for (const double refusing : {kNaN, -1.0}) {
    const GeoplaneField f = field_of(square, 5.0, 0.1, refusing);
    EXPECT_EQ(f.cells_fitted, 0u);
    EXPECT_EQ(f.cells_collinear, 1u);
  }
  EXPECT_EQ(field_of(square, 5.0).cells_fitted, 1u);  // collinearity -0.0 passes
  EXPECT_EQ(field_of({{0, 0, 0}, {1, 1, 0}}, 5.0).cells_too_few_points, 1u);
}

TEST(BestFitGeoplanes, CellsComeInRowThenColumnOrder) {
  // Three points per cell in a 4 x 5 grid of cells, given in shuffled order.
  Points points;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 5; ++column) {
      const double x = column * 10.0 + 1, y = -row * 10.0 - 1;
      points.insert(points.end(), {{x, y, 0}, {x + 5, y, 1}, {x, y - 5, 2}});
    }
  }
  std::shuffle(points.begin(), points.end(), std::mt19937_64(3));
  const GeoplaneField f = field_of(points, 10.0);
  ASSERT_EQ(f.cells.size(), 20u);
  for (std::size_t k = 1; k < f.cells.size(); ++k) EXPECT_LT(f.cells[k - 1].cell, f.cells[k].cell);
  EXPECT_EQ(f.non_empty_cells, f.cells_fitted + f.cells_too_few_points + f.cells_collinear);
}

TEST(BestFitGeoplanes, NonFinitePointsEnterNoFitAndDoNotDecideTheExtent) {
  // Planes dipping 45 degrees toward East in cells (1, 0) and (0, 1).
  const Points clean = {{0, 0, 0},  {1, 0, -1},     {0, 1, 0},   {1, 1, -1},
                        {3, 3, -3}, {3.5, 3, -3.5}, {3, 3.5, -3}};
  const GeoplaneField expected = field_of(clean, 2.0);
  ASSERT_EQ(expected.cells.size(), 2u);
  EXPECT_EQ(expected.cells[1].cell, (std::array<std::uint64_t, 2>{1, 0}));
  EXPECT_EQ(expected.cells[1].point_count, 4u);
  for (const CellFit& cell : expected.cells) {
    EXPECT_NEAR(cell.dip_dir, 90.0, 1e-12);
    EXPECT_NEAR(cell.dip_angle, 45.0, 1e-12);
  }
  // Wherever it comes and whichever coordinate is not finite, the point changes nothing but
  // input_points: no fit takes it, and an infinite x or y does not stretch the grid.
  for (const double bad : {kNaN, kInf, -kInf}) {
    for (int c = 0; c < 3; ++c) {
      for (const std::size_t at : {std::size_t{0}, std::size_t{2}, clean.size()}) {
        Point<3> point = {0.5, 0.5, -0.5};
        point[c] = bad;
        Points points = clean;
        points.insert(points.begin() + static_cast<std::ptrdiff_t>(at), point);
        SCOPED_TRACE(testing::Message() << bad << " in coordinate " << c << " at " << at);
        const GeoplaneField f = field_of(points, 2.0);
        EXPECT_EQ(f.input_points, clean.size() + 1);
        EXPECT_EQ(f.distinct_points, clean.size());
        expect_same_field(f, expected);
      }
    }
  }
  // With nothing finite there is nothing to fit.
  const auto none =
      best_fit_geoplanes(Points{{kInf, 0, 0}, {kInf, 1, 0}, {0, kNaN, 0}}, 1.0, 0.1, 3.0);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

// The field made plainly from its steps: the merge probing every point in input order, the
// distinct points' extent, and each cell's points gathered in input order and fitted on their
// own by fit_plane.
GeoplaneField field_cell_by_cell(const Points& points, double cell_size, double coincidence,
                                 double max_collinearity) {
  const Points distinct = geometry::coincidence_merge_probing_every_point(points, coincidence);
  support::Extent x, y;
  for (const Point<3>& p : distinct) {
    x.add(p[0]);
    y.add(p[1]);
  }
  GeoplaneField f{};
  f.grid_x_min = x.least;
  f.grid_y_max = y.greatest;
  f.cell_size = cell_size;
  f.grid_rows = support::saturating_u64((y.greatest - y.least) / cell_size) + 1;
  f.grid_columns = support::saturating_u64((x.greatest - x.least) / cell_size) + 1;
  f.input_points = points.size();
  f.distinct_points = distinct.size();
  std::map<std::array<std::uint64_t, 2>, Points> cells;
  for (const Point<3>& p : distinct) {
    cells[{support::saturating_u64((y.greatest - p[1]) / cell_size),
           support::saturating_u64((p[0] - x.least) / cell_size)}]
        .push_back(p);
  }
  f.non_empty_cells = cells.size();
  for (const auto& [cell, in_cell] : cells) {
    f.cell_counts.push_back({cell, in_cell.size()});
    const std::optional<PlaneFit> fit = fit_plane(in_cell);
    if (!fit) {
      ++f.cells_too_few_points;
    } else if (!(collinearity(fit->singular_values[0], fit->singular_values[1]) <=
                 max_collinearity)) {
      ++f.cells_collinear;
    } else {
      f.cells.push_back({{x.least + (static_cast<double>(cell[1]) + 0.5) * cell_size,
                          y.greatest - (static_cast<double>(cell[0]) + 0.5) * cell_size},
                         cell,
                         fit->dip_dir,
                         fit->dip_angle,
                         fit->centroid,
                         fit->singular_values,
                         fit->point_count});
      ++f.cells_fitted;
    }
  }
  return f;
}

TEST(BestFitGeoplanes, SameFieldAsFittingEachCellOnItsOwn) {
  // A noisy plane with near-duplicates, a line of points and sparse corners, binned in grids of
  // few cells (mapped through a table of every cell) and of many (through a hash table).
  for (std::uint64_t seed = 0; seed < 4; ++seed) {
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> where(0.0, 100.0);
    std::normal_distribution<double> noise(0.0, 0.5);
    Points points;
    for (std::size_t k = 0; k < 3000; ++k) {
      if (k % 7 == 6) {
        points.push_back(points.back());
        points.back()[0] += 0.01 * static_cast<double>(seed);
        continue;
      }
      const double x = where(g), y = where(g);
      points.push_back({x, y, 0.3 * x - 0.2 * y + noise(g)});
    }
    for (int k = 0; k < 20; ++k) points.push_back({20.0 + 0.5 * k, 50.5, 7.0});
    std::shuffle(points.begin() + 2000, points.end(), g);
    for (const double cell_size : {9.5, 31.0, 0.9, 0.25}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", cell size " << cell_size);
      const GeoplaneField f = field_of(points, cell_size, 0.1, 2.5);
      expect_same_field(f, field_cell_by_cell(points, cell_size, 0.1, 2.5));
      EXPECT_EQ(f.input_points, points.size());
    }
  }
}

TEST(BestFitGeoplanes, GridsThatCannotBeLaidAreRefused) {
  struct Case {
    Points points;
    double cell_size;
    bool infinite;
  };
  const double k2p63 = 9223372036854775808.0;
  const Case cases[] = {
      {{{0, 0, 0}, {1, 0, 0}}, 1e-300, false},  // a dimension that saturates
      {{{0, 0, 0}, {0, 1, 0}}, 1e-300, false},
      {{{0, 0, 0}, {k2p63, 0, 0}}, 1.0, false},  // 2^63 + 1 columns: the last index is 2^63
      {{{0, -k2p63, 0}, {0, 0, 0}}, 1.0, false},
      {{{-1e308, 0, 0}, {1e308, 0, 0}}, 1.0, true},  // a span beyond the doubles
      {{{0, -1e308, 0}, {0, 1e308, 0}}, 1e300, true},
  };
  for (const Case& c : cases) {
    const auto r = best_fit_geoplanes(c.points, c.cell_size, 0.1, 3.0);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().infinite_extent, c.infinite);
  }
  EXPECT_EQ(GridTooLarge{false}.message(),
            "cell_size is too small for the extent of the points: the grid would have more than "
            "9223372036854775808 rows or columns");
  EXPECT_EQ(GridTooLarge{true}.message(),
            "the points span an infinite extent in x or y: no grid of cells can cover them");
}

TEST(BestFitGeoplanes, GridsOfAnySizeCostOnlyTheirPoints) {
  // Nothing is kept per cell of the grid: two occupied cells of a grid far too large for a
  // table of its cells, up to the last index that fits a signed 64-bit integer.
  struct Case {
    Points points;
    std::uint64_t rows, columns;
  };
  const double last = 9223372036854774784.0;  // 2^63 - 1024, the greatest double below 2^63
  const Case cases[] = {
      {{{0, 0, 0}, {268435456, 1, 0}}, 2, 268435457},
      {{{0, 0, 0}, {16383, 16384, 0}}, 16385, 16384},
      {{{0, 0, 0}, {19999, 19999, 0}}, 20000, 20000},
      {{{0, 0, 0}, {last, last, 0}}, 9223372036854774785u, 9223372036854774785u},
  };
  for (const Case& c : cases) {
    const GeoplaneField f = field_of(c.points, 1.0);
    EXPECT_EQ(f.grid_rows, c.rows);
    EXPECT_EQ(f.grid_columns, c.columns);
    ASSERT_EQ(f.cell_counts.size(), 2u);
    // The far point is in the north-east corner cell, the origin in the south-west one.
    EXPECT_EQ(f.cell_counts[0].cell, (std::array<std::uint64_t, 2>{0, c.columns - 1}));
    EXPECT_EQ(f.cell_counts[1].cell, (std::array<std::uint64_t, 2>{c.rows - 1, 0}));
    EXPECT_EQ(f.cells_too_few_points, 2u);
  }
}

}  // namespace
}  // namespace vorel::structural::best_fit
