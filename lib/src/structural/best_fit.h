// Best-fit planes of a point cloud, cell by cell of a north-up grid.
//
// The points are first thinned so that no kept point lies closer than a coincidence distance
// to an earlier kept one (geometry::coincidence_merge), then binned into square cells laid
// over their horizontal extent, and in every cell a plane is fitted by total least squares:
// through the centroid, with the direction of least scatter as its normal. Cells whose points
// lie too nearly along a line are set aside by a collinearity measure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "geometry/point.h"
#include "support/expected.h"

namespace vorel::structural::best_fit {

using geometry::Point;

// A total-least-squares plane through a set of points.
struct PlaneFit {
  double dip_dir;    // degrees, by attitude_of_normal
  double dip_angle;  // degrees, 0 to 90
  std::array<double, 3> centroid;
  // s1 >= s2 >= s3 >= 0: the square roots of the eigenvalues of the scatter matrix (clamped at
  // 0). s3 squared is the sum of the squared distances of the points from the plane.
  std::array<double, 3> singular_values;
  std::uint64_t point_count;
};

// One kept cell of the grid.
struct CellFit {
  std::array<double, 2> centre;       // map x, y of the middle of the cell
  std::array<std::uint64_t, 2> cell;  // (row, column); row 0 is the northernmost
  double dip_dir;
  double dip_angle;
  std::array<double, 3> centroid;
  std::array<double, 3> singular_values;
  std::uint64_t point_count;
};

// The number of distinct points of one occupied cell.
struct CellCount {
  std::array<std::uint64_t, 2> cell;  // (row, column)
  std::uint64_t count;                // at least 1
};

// The grid and its fits. Cell (row, column) spans x from grid_x_min + column * cell_size to
// grid_x_min + (column + 1) * cell_size and y from grid_y_max - (row + 1) * cell_size to
// grid_y_max - row * cell_size.
//
// The counts keep these identities: input_points - distinct_points points were dropped (a point
// with a NaN or infinite coordinate, or one too close to an earlier kept point); every distinct
// point lies in one of the non_empty_cells, so the cell_counts add up to distinct_points; and
// non_empty_cells = cells_fitted + cells_too_few_points + cells_collinear.
struct GeoplaneField {
  std::vector<CellFit> cells;          // sorted ascending by (row, column)
  std::vector<CellCount> cell_counts;  // the occupied cells alone, ascending by (row, column)
  double grid_x_min;                   // west edge: least x of the distinct points
  double grid_y_max;                   // north edge: greatest y of the distinct points
  double cell_size;
  std::uint64_t grid_rows;
  std::uint64_t grid_columns;
  std::uint64_t input_points;
  std::uint64_t distinct_points;  // finite, and not too close to an earlier kept point
  std::uint64_t non_empty_cells;  // = cells_fitted + cells_too_few_points + cells_collinear
  std::uint64_t cells_fitted;
  std::uint64_t cells_too_few_points;  // no plane: fewer than 3 points or a degenerate scatter
  std::uint64_t cells_collinear;       // a plane refused by the collinearity test
};

// The most rows, and the most columns, a grid may have: 2^63, so that every row and column
// index fits a signed 64-bit integer. Nothing is kept per cell of the grid, only per occupied
// cell, so the size of a grid within this bound costs nothing.
inline constexpr std::uint64_t kMaxGridDimension = std::uint64_t{1} << 63;

// A grid that cannot be laid: its extent is infinite in x or y (a span beyond the range of a
// double), or it would have more than kMaxGridDimension rows or columns.
struct GridTooLarge {
  bool infinite_extent;

  std::string message() const;
};

// The parameter test of best_fit_geoplanes: cell_size and coincidence_distance are both
// positive finite numbers (positive subnormals pass; both zeros, NaN and infinities fail).
bool valid_parameters(double cell_size, double coincidence_distance) noexcept;

// How nearly a fit's points lie along a line, from its two largest singular values: +inf when
// s2 <= s1 * 1e-6, otherwise -log10(s2 / s1) (a negative zero when s2 equals s1); NaN when
// either is NaN.
double collinearity(double s1, double s2) noexcept;

// The plane of least scatter through `points`, or nothing for fewer than three points, a point
// with a NaN or infinite coordinate, or a scatter without a plane (all points at one place, or
// not a number). Sums run in point order.
std::optional<PlaneFit> fit_plane(std::span<const Point<3>> points);

// Thins, bins and fits `points` (see the file comment). A point with a NaN or infinite
// coordinate enters no fit and does not decide the extent: the coincidence merge drops it
// uncompared. Nothing when cell_size or coincidence_distance is not a positive finite number,
// or when no point is left (none given, or none finite); the refusal when the grid cannot be
// laid. max_collinearity is not tested: NaN refuses every cell that has a plane. Memory and
// time follow the number of points, not the size of the grid. Only exhausted memory stops it
// otherwise (std::bad_alloc).
support::Expected<std::optional<GeoplaneField>, GridTooLarge> best_fit_geoplanes(
    std::span<const Point<3>> points, double cell_size, double coincidence_distance,
    double max_collinearity);

}  // namespace vorel::structural::best_fit
