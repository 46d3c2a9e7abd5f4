// A digital elevation model placed in map coordinates by a GDAL six-element geotransform, and
// the rules both DEM intersections share: where a node stands, how a signed distance of zero
// is classified, and how a side of a cell is named.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "support/check.h"

namespace vorel::raster {

// GDAL order: gt[0], gt[3] are the map x and y of the outer corner of the first pixel; gt[1],
// gt[4] the change of x and y per column; gt[2], gt[5] the change of x and y per row.
using Geotransform = std::array<double, 6>;

struct ElevationGrid {
  std::vector<double> elevations;  // rows x columns, row-major: node (i, j) at i * columns + j
  std::size_t rows = 0;
  std::size_t columns = 0;
  Geotransform geotransform{};

  double elevation(std::size_t i, std::size_t j) const noexcept {
    return elevations[i * columns + j];
  }
};

// Pixel-centre mapping: node (i, j) stands at the centre of its pixel. The indices become
// doubles before 0.5 is added; the column term is added first, so that it can be computed once
// per column and give the same bits.
inline double column_term(double origin, double per_column, std::size_t j) noexcept {
  return origin + (static_cast<double>(j) + 0.5) * per_column;
}
inline double row_term(double per_row, std::size_t i) noexcept {
  return (static_cast<double>(i) + 0.5) * per_row;
}
inline double node_x(const Geotransform& gt, std::size_t i, std::size_t j) noexcept {
  return column_term(gt[0], gt[1], j) + row_term(gt[2], i);
}
inline double node_y(const Geotransform& gt, std::size_t i, std::size_t j) noexcept {
  return column_term(gt[3], gt[4], j) + row_term(gt[5], i);
}
// The elevation as a coordinate: NaN where it equals the nodata value (IEEE equality, so a
// nodata of 0 matches -0 and a NaN nodata matches nothing).
inline double nodata_as_nan(double elevation, double nodata) noexcept {
  return elevation == nodata ? std::numeric_limits<double>::quiet_NaN() : elevation;
}
inline double node_z(double elevation, const std::optional<double>& nodata) noexcept {
  return nodata ? nodata_as_nan(elevation, *nodata) : elevation;
}

// A signed distance of exactly zero (either sign) is classified as positive: it is replaced by
// the smallest positive normal double before its sign is tested, so a node lying on the plane
// counts as above it.
inline constexpr double kSmallestPositiveNormal = 2.2250738585072014e-308;  // 2^-1022
inline double zero_as_positive(double value) noexcept {
  return value == 0.0 ? kSmallestPositiveNormal : value;
}

// A side of a DEM cell named by its two nodes, the one with the smaller (row, column) first:
// horizontal ((i, j), (i, j + 1)), vertical ((i, j), (i + 1, j)), or the diagonal of cell
// (i, j), ((i, j + 1), (i + 1, j)). Neighbouring cells name their common side alike.
struct EdgeKey {
  std::uint64_t row1, column1, row2, column2;

  static constexpr EdgeKey horizontal(std::uint64_t i, std::uint64_t j) { return {i, j, i, j + 1}; }
  static constexpr EdgeKey vertical(std::uint64_t i, std::uint64_t j) { return {i, j, i + 1, j}; }
  static constexpr EdgeKey diagonal(std::uint64_t i, std::uint64_t j) {
    return {i, j + 1, i + 1, j};
  }
  friend constexpr bool operator==(const EdgeKey&, const EdgeKey&) = default;
};

// A map from the edge key of a cell side to a value, for a sweep that visits the cells of a
// column range [first_column, last_column] row by row, each row from west to east.
//
// A horizontal side on row i belongs to the cells of rows i - 1 and i; a vertical side or a
// diagonal on row i belongs to cells of row i only. While the sweep is in row i it can thus
// name only the horizontal sides of rows i and i + 1 and the other sides of row i, and the
// table keeps exactly those: one slot per side, tagged with the side's row, so that the slots
// of rows the sweep has left are recognised as empty without being cleared. Its memory follows
// the width of the column range, not the number of entries, and it is reused by reset().
template <class V>
class SideTable {
 public:
  // Empties the table for a sweep over columns first_column to last_column.
  void reset(std::uint64_t first_column, std::uint64_t last_column) {
    VOREL_CHECK(first_column <= last_column, "a side table covers at least one column");
    first_column_ = first_column;
    // Vertical sides reach one column beyond the last cell.
    const std::size_t width = static_cast<std::size_t>(last_column - first_column) + 2;
    for (std::vector<Slot>& slots : slots_) slots.assign(width, Slot{});
  }

  // The value entered for `key`, or null.
  const V* find(const EdgeKey& key) const {
    const Slot& s = slots_[kind(key)][column(key)];
    return s.tag == key.row1 + 1 ? &s.value : nullptr;
  }
  void insert(const EdgeKey& key, V value) {
    Slot& s = slots_[kind(key)][column(key)];
    s.tag = key.row1 + 1;
    s.value = value;
  }

 private:
  struct Slot {
    std::uint64_t tag = 0;  // the side's row plus one; 0 for a slot never used
    V value{};
  };

  // Horizontal sides by the parity of their row (0, 1), vertical sides (2), diagonals (3).
  static std::size_t kind(const EdgeKey& key) noexcept {
    if (key.row1 == key.row2) return key.row1 & 1;
    return key.column1 == key.column2 ? 2 : 3;
  }
  // The slot of the side within its kind: by the column of its west end.
  std::size_t column(const EdgeKey& key) const {
    const std::uint64_t west = key.column1 == key.column2 + 1 ? key.column2 : key.column1;
    VOREL_CHECK(west >= first_column_ && west - first_column_ < slots_[0].size(),
                "a side outside the columns of the sweep");
    return static_cast<std::size_t>(west - first_column_);
  }

  std::uint64_t first_column_ = 0;
  std::vector<Slot> slots_[4];
};

}  // namespace vorel::raster
