#include "structural/best_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "algebra/symmetric_eigen.h"
#include "algebra/vector3.h"
#include "geometry/coincidence_merge.h"
#include "structural/attitude.h"
#include "support/check.h"
#include "support/extent.h"
#include "support/hash_table.h"
#include "support/numeric.h"

namespace vorel::structural::best_fit {
namespace {

constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

// The number of cells along an axis spanning `span`: U(span / cell_size) + 1, or kNone when that
// exceeds kMaxGridDimension. A quotient below 2^63 truncates to at most 2^63 - 1024, the last
// index; a NaN quotient is refused as well.
std::uint64_t cells_along(double span, double cell_size) noexcept {
  const double quotient = span / cell_size;
  if (!(quotient < static_cast<double>(kMaxGridDimension))) return kNone;
  return support::saturating_u64(quotient) + 1;
}

}  // namespace

std::string GridTooLarge::message() const {
  if (infinite_extent) {
    return "the points span an infinite extent in x or y: no grid of cells can cover them";
  }
  return "cell_size is too small for the extent of the points: the grid would have more than " +
         std::to_string(kMaxGridDimension) + " rows or columns";
}

bool valid_parameters(double cell_size, double coincidence_distance) noexcept {
  return support::positive_finite(cell_size) && support::positive_finite(coincidence_distance);
}

double collinearity(double s1, double s2) noexcept {
  if (s2 <= s1 * 1e-6) return std::numeric_limits<double>::infinity();
  return -std::log10(s2 / s1);
}

namespace {

// The sums a plane is fitted from: the coordinates' sums, then, about the centroid they give,
// the six products' sums of the scatter matrix. Each runs from +0.0 in point order, whether the
// points come one cell at a time (fit_plane) or, interleaved, in one pass over every cell
// (best_fit_geoplanes).
struct CoordinateSums {
  double sx = 0.0, sy = 0.0, sz = 0.0;

  void add(const Point<3>& p) noexcept {
    sx += p[0];
    sy += p[1];
    sz += p[2];
  }
  std::array<double, 3> centroid(std::size_t n) const noexcept {
    const auto count = static_cast<double>(n);
    return {sx / count, sy / count, sz / count};
  }
};

struct ScatterSums {
  double sxx = 0.0, sxy = 0.0, sxz = 0.0, syy = 0.0, syz = 0.0, szz = 0.0;

  void add(const Point<3>& p, const std::array<double, 3>& centroid) noexcept {
    const double dx = p[0] - centroid[0], dy = p[1] - centroid[1], dz = p[2] - centroid[2];
    sxx += dx * dx;
    sxy += dx * dy;
    sxz += dx * dz;
    syy += dy * dy;
    syz += dy * dz;
    szz += dz * dz;
  }
};

// The plane of least scatter through n >= 3 finite points, from their sums.
std::optional<PlaneFit> plane_of(const std::array<double, 3>& centroid, const ScatterSums& s,
                                 std::size_t n) {
  const algebra::Eigen eigen =
      algebra::symmetric_eigen({s.sxx, s.sxy, s.sxz, 0.0, s.syy, s.syz, 0.0, 0.0, s.szz});

  std::array<double, 3> values;
  for (int k = 0; k < 3; ++k) {
    // Clamped at zero; NaN, negatives and -0.0 become +0.0.
    values[k] = eigen.values[k] > 0.0 ? eigen.values[k] : 0.0;
  }
  if (values[0] == 0.0) return std::nullopt;  // one place, or a scatter that is not a number

  // The normal is the direction of least scatter: the third eigenvector.
  const algebra::Vector3 normal = {eigen.vectors[2], eigen.vectors[5], eigen.vectors[8]};
  const double length = algebra::norm(normal);
  if (length < algebra::kZeroVectorNorm) return std::nullopt;
  const Attitude attitude = attitude_of_normal(normal / length);
  return PlaneFit{attitude.dip_dir,
                  attitude.dip_angle,
                  centroid,
                  {std::sqrt(values[0]), std::sqrt(values[1]), std::sqrt(values[2])},
                  static_cast<std::uint64_t>(n)};
}

}  // namespace

std::optional<PlaneFit> fit_plane(std::span<const Point<3>> points) {
  const std::size_t n = points.size();
  if (n < 3) return std::nullopt;
  CoordinateSums sums;
  bool all_finite = true;
  for (const Point<3>& p : points) {
    sums.add(p);
    all_finite = all_finite && geometry::finite(p);
  }
  // A NaN or infinite coordinate leaves no plane to speak of; left in, it would reach only
  // some of the sums and the eigen-decomposition would report a plane of the others.
  if (!all_finite) return std::nullopt;
  const std::array<double, 3> centroid = sums.centroid(n);
  ScatterSums scatter;
  for (const Point<3>& p : points) scatter.add(p, centroid);
  return plane_of(centroid, scatter, n);
}

support::Expected<std::optional<GeoplaneField>, GridTooLarge> best_fit_geoplanes(
    std::span<const Point<3>> points, double cell_size, double coincidence_distance,
    double max_collinearity) {
  using Result = std::optional<GeoplaneField>;
  if (!valid_parameters(cell_size, coincidence_distance)) return Result{};
  // The distinct points are read where they are, by the merge's flags, always in input order.
  const std::vector<std::uint8_t> kept =
      geometry::coincidence_merge_flags(points, coincidence_distance);
  const auto for_each_distinct = [&](auto&& visit) {
    for (std::size_t i = 0, k = 0; i < points.size(); ++i) {
      if (kept[i] != 0) visit(k++, points[i]);
    }
  };
  std::size_t distinct = 0;
  support::Extent x, y;  // of the distinct points, every one finite
  for_each_distinct([&](std::size_t, const Point<3>& p) {
    ++distinct;
    x.add(p[0]);
    y.add(p[1]);
  });
  if (distinct == 0) return Result{};
  const double x_span = x.greatest - x.least, y_span = y.greatest - y.least;
  if (x_span == std::numeric_limits<double>::infinity() ||
      y_span == std::numeric_limits<double>::infinity()) {
    return support::unexpected(GridTooLarge{true});
  }
  const std::uint64_t columns = cells_along(x_span, cell_size);
  const std::uint64_t rows = cells_along(y_span, cell_size);
  if (columns == kNone || rows == kNone) return support::unexpected(GridTooLarge{false});

  GeoplaneField field{};
  field.grid_x_min = x.least;
  field.grid_y_max = y.greatest;
  field.cell_size = cell_size;
  field.grid_rows = rows;
  field.grid_columns = columns;
  field.input_points = points.size();
  field.distinct_points = distinct;

  // The cell map: every occupied cell gets a number in order of first occupation. A grid with
  // no more cells than twice the points is mapped through a table of all its cells, any other
  // through a hash table of the occupied ones alone, so that memory follows the points.
  std::vector<std::array<std::uint64_t, 2>> cell_keys;  // by cell number
  std::vector<std::uint64_t> cell_of(distinct);         // by distinct point
  const auto cell_key = [&](const Point<3>& p) {
    const std::uint64_t row = support::saturating_u64((y.greatest - p[1]) / cell_size);
    const std::uint64_t column = support::saturating_u64((p[0] - x.least) / cell_size);
    VOREL_CHECK(row < rows && column < columns, "every distinct point falls within the grid");
    return std::array<std::uint64_t, 2>{row, column};
  };
  const auto add = [&](std::size_t k, const std::array<std::uint64_t, 2>& key,
                       std::uint64_t number) {
    if (number == cell_keys.size()) cell_keys.push_back(key);
    cell_of[k] = number;
  };
  constexpr std::uint32_t kNoCell = std::numeric_limits<std::uint32_t>::max();
  if (support::u128{rows} * columns <= 2 * support::u128{distinct} && distinct < kNoCell) {
    std::vector<std::uint32_t> number_at(rows * columns, kNoCell);
    for_each_distinct([&](std::size_t k, const Point<3>& p) {
      const auto key = cell_key(p);
      std::uint32_t& number = number_at[key[0] * columns + key[1]];
      if (number == kNoCell) number = static_cast<std::uint32_t>(cell_keys.size());
      add(k, key, number);
    });
  } else {
    support::HashTable<2> cell_numbers;
    for_each_distinct([&](std::size_t k, const Point<3>& p) {
      const auto key = cell_key(p);
      add(k, key, cell_numbers.find_or_insert(key, cell_keys.size()));
    });
  }
  const std::size_t occupied = cell_keys.size();
  field.non_empty_cells = occupied;

  // Every cell's sums, made in one pass over the points for each kind of sum: a cell's points
  // come in input order, so each sum runs in the order fit_plane would run it over the cell's
  // points alone. Every distinct point is finite (the merge keeps no other).
  std::vector<std::uint64_t> counts(occupied, 0);
  std::vector<CoordinateSums> sums(occupied);
  for_each_distinct([&](std::size_t k, const Point<3>& p) {
    ++counts[cell_of[k]];
    sums[cell_of[k]].add(p);
  });
  std::vector<std::array<double, 3>> centroids(occupied);
  for (std::size_t n = 0; n < occupied; ++n) centroids[n] = sums[n].centroid(counts[n]);
  sums = {};
  std::vector<ScatterSums> scatter(occupied);
  for_each_distinct(
      [&](std::size_t k, const Point<3>& p) { scatter[cell_of[k]].add(p, centroids[cell_of[k]]); });
  cell_of = {};

  // Cells are counted and fitted in (row, column) order, so the counts and the kept fits come
  // out sorted whatever order the cell map numbered them in; each fit depends on its own points
  // alone.
  std::vector<std::uint64_t> order(occupied);
  for (std::size_t n = 0; n < occupied; ++n) order[n] = n;
  std::sort(order.begin(), order.end(),
            [&](std::uint64_t a, std::uint64_t b) { return cell_keys[a] < cell_keys[b]; });

  field.cell_counts.reserve(occupied);
  for (const std::uint64_t n : order) {
    field.cell_counts.push_back({cell_keys[n], counts[n]});
    const std::optional<PlaneFit> fit =
        counts[n] < 3 ? std::nullopt : plane_of(centroids[n], scatter[n], counts[n]);
    if (!fit) {
      ++field.cells_too_few_points;
      continue;
    }
    if (!(collinearity(fit->singular_values[0], fit->singular_values[1]) <= max_collinearity)) {
      ++field.cells_collinear;
      continue;
    }
    const auto [row, column] = cell_keys[n];
    field.cells.push_back(CellFit{{x.least + (static_cast<double>(column) + 0.5) * cell_size,
                                   y.greatest - (static_cast<double>(row) + 0.5) * cell_size},
                                  {row, column},
                                  fit->dip_dir,
                                  fit->dip_angle,
                                  fit->centroid,
                                  fit->singular_values,
                                  fit->point_count});
    ++field.cells_fitted;
  }
  return Result{std::move(field)};
}

}  // namespace vorel::structural::best_fit
