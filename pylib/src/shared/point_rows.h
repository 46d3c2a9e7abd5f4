// Point rows, the input of every function that takes points (density_field, stress_field,
// field_cost, intersect_mesh_grid, best_fit_planes).
#pragma once

#include <cstddef>
#include <vector>

#include "errors.h"
#include "geometry/point.h"
#include "support/check.h"
#include "support/strided_view.h"

namespace vorel::py::shared {

// One point per row of an (M, D) array, in row order; values are not tested. The caller has
// established that the array has D columns. Throws MemoryShortage ("... {M} {unit}") when the
// points cannot be held.
template <std::size_t D>
std::vector<geometry::Point<D>> points_of_rows(const support::StridedView<double>& rows,
                                               const char* unit) {
  VOREL_CHECK(rows.cols() == D, "points are read from rows of one coordinate per dimension");
  std::vector<geometry::Point<D>> points;
  reserve_rows(points, rows.rows(), unit);  // a broadcast view may claim more than memory holds
  points.resize(rows.rows());
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (std::size_t k = 0; k < D; ++k) points[i][k] = rows(i, k);
  }
  return points;
}

}  // namespace vorel::py::shared
