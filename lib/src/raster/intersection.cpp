#include "raster/intersection.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace vorel::raster::intersection {
namespace {

// The chords of each case (the bits of the corners on the positive side: A 1, B 2, C 4, D 8),
// as (first edge, second edge). Edges: 0 = A-B, 1 = B-C, 2 = D-C, 3 = A-D, each from its node
// with the smaller (row, column). A case and its complement share their chord. The saddles 5
// and 10 are resolved by the cell's mean value.
struct Chord {
  signed char first, second;
};
constexpr Chord kNoChord = {-1, -1};
constexpr Chord kChords[16] = {
    kNoChord, {3, 0}, {0, 1},   {3, 1}, {1, 2}, kNoChord, {0, 2}, {3, 2},
    {3, 2},   {0, 2}, kNoChord, {1, 2}, {3, 1}, {0, 1},   {3, 0}, kNoChord,
};

// A row of nodes: the row terms of its pixel-centre mapping and its elevations.
struct NodeRow {
  double x, y;
  const double* elevations;
};

// What every sweep over the cells needs: the plane, the column terms of the pixel-centre
// mapping, the signed distance of a node, and the chords and vertices of a crossed cell.
class ChordMaker {
 public:
  ChordMaker(const structural::Plane& plane, const ElevationGrid& grid,
             std::optional<double> nodata, PlaneGridIntersection& out)
      : grid_(grid),
        out_(out),
        nodata_(nodata),
        px_(plane.point[0]),
        py_(plane.point[1]),
        pz_(plane.point[2]),
        nx_(plane.normal.x),
        ny_(plane.normal.y),
        nz_(plane.normal.z) {
    const Geotransform& gt = grid.geotransform;
    column_x_.resize(grid.columns);
    column_y_.resize(grid.columns);
    for (std::size_t j = 0; j < grid.columns; ++j) {
      column_x_[j] = column_term(gt[0], gt[1], j);
      column_y_[j] = column_term(gt[3], gt[4], j);
    }
    vertices_.reset(0, grid.columns - 2);
  }

 protected:
  NodeRow node_row(std::size_t i) const noexcept {
    const Geotransform& gt = grid_.geotransform;
    return {row_term(gt[2], i), row_term(gt[5], i), grid_.elevations.data() + i * grid_.columns};
  }

  // The three terms of the signed distance of a node: (x - px) nx and (y - py) ny of node j of
  // `row`, and (z - pz) nz of its z.
  double x_term(const NodeRow& row, std::size_t j) const noexcept {
    return ((column_x_[j] + row.x) - px_) * nx_;
  }
  double y_term(const NodeRow& row, std::size_t j) const noexcept {
    return ((column_y_[j] + row.y) - py_) * ny_;
  }
  double z_term(double z) const noexcept { return (z - pz_) * nz_; }

  // The signed distance ((x - px) nx + (y - py) ny) + (z - pz) nz of node j of `row`, whose
  // z is `z` (its elevation, or NaN for a nodata node).
  double distance(const NodeRow& row, std::size_t j, double z) const noexcept {
    return (x_term(row, j) + y_term(row, j)) + z_term(z);
  }
  double distance(const NodeRow& row, std::size_t j) const noexcept {
    return distance(row, j, node_z(row.elevations[j], nodata_));
  }

  // Whether the four corner distances of a cell are finite: a cell with a nodata or otherwise
  // non-finite corner yields nothing.
  static bool all_finite(const double (&f)[4]) noexcept {
    for (const double v : f) {
      if (!std::isfinite(v)) return false;
    }
    return true;
  }

  // The row of cells to come: cells (i, j), between node rows i and i + 1.
  void begin_row(std::size_t i) noexcept {
    i_ = i;
    top_ = node_row(i);
    bottom_ = node_row(i + 1);
  }

  // The chords of cell (i_, j), whose corner distances f = (A, B, C, D) are finite and on both
  // sides of the plane.
  void cross(std::size_t j, unsigned cell_case, const double (&f)[4]) {
    if (cell_case == 5 || cell_case == 10) {
      const double m =
          (((zero_as_positive(f[0]) + zero_as_positive(f[1])) + zero_as_positive(f[2])) +
           zero_as_positive(f[3])) *
          0.25;
      // The chords cut off the two corners whose sign differs from the mean's (0 counts as
      // negative), joining the other two through the centre.
      const bool cut_b_and_d = (m > 0.0) == (cell_case == 5);
      if (cut_b_and_d) {
        chord(j, {3, 2}, f);
        chord(j, {0, 1}, f);
      } else {
        chord(j, {3, 0}, f);
        chord(j, {1, 2}, f);
      }
      return;
    }
    chord(j, kChords[cell_case], f);
  }

  const ElevationGrid& grid_;
  PlaneGridIntersection& out_;
  const std::optional<double> nodata_;
  const double px_, py_, pz_, nx_, ny_, nz_;
  std::vector<double> column_x_, column_y_;  // the column terms of the pixel-centre mapping
  NodeRow top_{}, bottom_{};                 // the node rows i_ and i_ + 1 of the row of cells

 private:
  void chord(std::size_t j, Chord c, const double (&f)[4]) {
    const std::int64_t first = vertex(j, c.first, f);
    const std::int64_t second = vertex(j, c.second, f);
    out_.segments.push_back(first);
    out_.segments.push_back(second);
  }

  // The index of the vertex on `edge` of cell (i_, j), made on first use.
  std::int64_t vertex(std::size_t j, int edge, const double (&f)[4]) {
    // Corners: 0 = A (top, j), 1 = B (top, j + 1), 2 = C (bottom, j + 1), 3 = D (bottom, j).
    static constexpr int kEnds[4][2] = {{0, 1}, {1, 2}, {3, 2}, {0, 3}};
    EdgeKey key;
    switch (edge) {
      case 0:
        key = EdgeKey::horizontal(i_, j);
        break;
      case 1:
        key = EdgeKey::vertical(i_, j + 1);
        break;
      case 2:
        key = EdgeKey::horizontal(i_ + 1, j);
        break;
      default:
        key = EdgeKey::vertical(i_, j);
        break;
    }
    if (const std::int64_t* known = vertices_.find(key)) return *known;

    const auto corner = [&](int k, double& x, double& y, double& z) {
      const NodeRow& row = k < 2 ? top_ : bottom_;
      const std::size_t column = k == 0 || k == 3 ? j : j + 1;
      x = column_x_[column] + row.x;
      y = column_y_[column] + row.y;
      z = row.elevations[column];  // finite, hence not nodata
    };
    const int p = kEnds[edge][0], q = kEnds[edge][1];
    double x1, y1, z1, x2, y2, z2;
    corner(p, x1, y1, z1);
    corner(q, x2, y2, z2);
    const double t = f[p] / (f[p] - f[q]);
    if (out_.points.empty()) {
      // A plane crossing a square grid from side to side makes about rows + columns vertices,
      // each in one chord or two. Twice the shorter side is that much for a square grid, and
      // never much beside the DEM for a long strip; beyond it the buffers grow as they fill.
      const std::size_t expected = 2 * std::min(grid_.rows, grid_.columns);
      out_.points.reserve(3 * expected);
      out_.segments.reserve(2 * expected);
    }
    const auto index = static_cast<std::int64_t>(out_.point_count());
    out_.points.push_back(t * (x2 - x1) + x1);
    out_.points.push_back(t * (y2 - y1) + y1);
    out_.points.push_back(t * (z2 - z1) + z1);
    vertices_.insert(key, index);
    return index;
  }

  SideTable<std::int64_t> vertices_;  // edge key -> index of the vertex made on it
  std::size_t i_ = 0;                 // the row of cells being swept
};

// Whether a finite signed distance counts as positive by the zero-as-positive rule: whether the
// sign bit of f + 0.0 is clear (adding +0 turns -0 into +0 and changes nothing else), which is
// f >= 0. A NaN may go either way; its cells yield nothing whatever their case.
inline bool counts_positive(double f) noexcept {
  return (std::bit_cast<std::uint64_t>(f + 0.0) >> 63) == 0;
}

// The sweep: one pass over the node rows, each node's distance worked out once into a buffer
// of its row. The buffers of node rows i and i + 1 serve row i of cells; then the older one
// takes row i + 2. Beside the distances, each run of kRun nodes of a row is marked as all
// positive, all negative or mixed, so that a run of cells whose corners all lie on one side
// (all of case 0 or all of case 15) is passed over at once: a trace crosses few of them.
//
// Cases 0 and 15 yield nothing, whether or not a corner is non-finite, so only the other cases
// test finiteness; a cell with a non-finite corner thus yields nothing, as in the direct way,
// whichever side its non-finite corners are counted on.
class RowSweep : public ChordMaker {
 public:
  RowSweep(const structural::Plane& plane, const ElevationGrid& grid, std::optional<double> nodata,
           PlaneGridIntersection& out)
      : ChordMaker(plane, grid, nodata, out) {
    for (int k = 0; k < 2; ++k) {
      distances_[k].resize(grid.columns);
      sides_[k].resize((grid.columns + kRun - 1) / kRun);
    }
    // Without rotation terms (gt[2] and gt[4] zero, of either sign) the row term of x is the
    // same zero on every row and the column term of y the same value in every column, so
    // (x - px) nx is one value per column and (y - py) ny one per row: computed once each, the
    // same way, they give every distance the same bits.
    const Geotransform& gt = grid.geotransform;
    axis_aligned_ = gt[2] == 0.0 && gt[4] == 0.0;
    if (axis_aligned_) {
      const NodeRow first = node_row(0);
      x_terms_.resize(grid.columns);
      for (std::size_t j = 0; j < grid.columns; ++j) x_terms_[j] = x_term(first, j);
    }
  }

  void run() {
    fill(0, 0);
    for (std::size_t i = 0; i + 1 < grid_.rows; ++i) {
      const std::size_t top = i & 1, bottom = top ^ 1;
      fill(i + 1, bottom);
      begin_row(i);
      sweep_row(distances_[top].data(), distances_[bottom].data(), sides_[top].data(),
                sides_[bottom].data());
    }
  }

 private:
  static constexpr std::size_t kRun = 64;  // nodes, eight cache lines
  static constexpr std::size_t kLine = 8;  // doubles in a cache line
  static constexpr std::size_t kAhead = 1024;
  enum Side : std::uint8_t { kNegative, kPositive, kMixed };

  // The distances of node row i into buffer k.
  void fill(std::size_t i, std::size_t k) {
    const NodeRow row = node_row(i);
    double* f = distances_[k].data();
    Side* sides = sides_[k].data();
    const double nodata = nodata_ ? *nodata_ : 0.0;
    if (axis_aligned_) {
      const double row_y_term = y_term(row, 0);
      if (nodata_) {
        fill_row<true, true>(row, row_y_term, nodata, f, sides);
      } else {
        fill_row<false, true>(row, row_y_term, nodata, f, sides);
      }
    } else if (nodata_) {
      fill_row<true, false>(row, 0.0, nodata, f, sides);
    } else {
      fill_row<false, false>(row, 0.0, nodata, f, sides);
    }
  }

  // The distances of node row `row` into f, each as distance() computes it (from x_terms_ and
  // row_y_term when kAxisAligned), and the side of each run of nodes into `sides`, from the sign
  // bits of f + 0.0 (see counts_positive) gathered by AND and OR, which the compiler can do
  // for several nodes at a time.
  template <bool kNodata, bool kAxisAligned>
  void fill_row(const NodeRow& row, double row_y_term, double nodata, double* __restrict f,
                Side* __restrict sides) const noexcept {
    const std::size_t columns = grid_.columns;
    const double* __restrict elevations = row.elevations;
    const double* __restrict x_terms = x_terms_.data();
    // The elevations kAhead values on (rows lie one after the other) are asked for in advance,
    // so that reading them from memory overlaps the arithmetic.
    const std::size_t first = static_cast<std::size_t>(elevations - grid_.elevations.data());
    const std::size_t size = grid_.elevations.size();
    for (std::size_t begin = 0; begin < columns; begin += kRun) {
      const std::size_t end = std::min(begin + kRun, columns);
      if (first + begin + kAhead + kRun <= size) {
        const double* ahead = elevations + begin + kAhead;
        for (std::size_t q = 0; q < kRun; q += kLine) __builtin_prefetch(ahead + q);
      }
      std::uint64_t all = ~std::uint64_t{0}, any = 0;
      for (std::size_t j = begin; j < end; ++j) {
        const double z = kNodata ? nodata_as_nan(elevations[j], nodata) : elevations[j];
        const double d = kAxisAligned ? (x_terms[j] + row_y_term) + z_term(z) : distance(row, j, z);
        f[j] = d;
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(d + 0.0);
        all &= bits;
        any |= bits;
      }
      *sides++ = any >> 63 == 0 ? kPositive : all >> 63 != 0 ? kNegative : kMixed;
    }
  }

  // Row i_ of cells, from the distances ft and fb of its node rows and the sides st and sb of
  // their runs of nodes.
  void sweep_row(const double* ft, const double* fb, const Side* st, const Side* sb) {
    const std::size_t cells = grid_.columns - 1;
    for (std::size_t begin = 0, r = 0; begin < cells; begin += kRun, ++r) {
      // Cells begin .. end - 1, whose corners are nodes begin .. end of both rows: those of
      // run r, and node end, the first of the next run unless the row ends before.
      const std::size_t end = std::min(begin + kRun, cells);
      if (st[r] != kMixed && sb[r] == st[r] && counts_positive(ft[end]) == (st[r] == kPositive) &&
          counts_positive(fb[end]) == (st[r] == kPositive)) {
        continue;
      }
      // The case number of a cell: A 1, B 2, C 4, D 8 for the corners on the positive side;
      // B and C of one cell are A and D of the next.
      unsigned left =
          (counts_positive(ft[begin]) ? 1u : 0u) | (counts_positive(fb[begin]) ? 8u : 0u);
      for (std::size_t j = begin; j < end; ++j) {
        const unsigned right =
            (counts_positive(ft[j + 1]) ? 2u : 0u) | (counts_positive(fb[j + 1]) ? 4u : 0u);
        const unsigned cell_case = left | right;
        if (cell_case != 0 && cell_case != 15) [[unlikely]] {
          const double f[4] = {ft[j], ft[j + 1], fb[j + 1], fb[j]};
          if (all_finite(f)) cross(j, cell_case, f);
        }
        left = ((right & 2u) >> 1) | ((right & 4u) << 1);  // B becomes A, C becomes D
      }
    }
  }

  std::vector<double> distances_[2];  // the distances of two node rows
  std::vector<Side> sides_[2];        // beside them, the side of each run of kRun nodes
  bool axis_aligned_ = false;         // no rotation terms in the geotransform
  std::vector<double> x_terms_;       // then (x - px) nx of each column
};

// The direct way, step by step: every cell computes its four distances, refuses a non-finite
// one, classifies them by the zero-as-positive rule and makes its chords.
class CellByCell : public ChordMaker {
 public:
  using ChordMaker::ChordMaker;

  void run() {
    for (std::size_t i = 0; i + 1 < grid_.rows; ++i) {
      begin_row(i);
      for (std::size_t j = 0; j + 1 < grid_.columns; ++j) {
        const double f[4] = {distance(top_, j), distance(top_, j + 1), distance(bottom_, j + 1),
                             distance(bottom_, j)};
        if (!all_finite(f)) continue;
        unsigned cell_case = 0;
        for (int k = 0; k < 4; ++k) {
          if (zero_as_positive(f[k]) > 0.0) cell_case |= 1u << k;
        }
        if (cell_case != 0 && cell_case != 15) cross(j, cell_case, f);
      }
    }
  }
};

template <class Sweep>
PlaneGridIntersection trace(const structural::Plane& plane, const ElevationGrid& grid,
                            std::optional<double> nodata) {
  PlaneGridIntersection out;
  if (grid.rows < 2 || grid.columns < 2) return out;
  VOREL_CHECK(grid.elevations.size() == grid.rows * grid.columns,
              "the elevations of a grid are rows x columns values");
  Sweep(plane, grid, nodata, out).run();
  return out;
}

}  // namespace

PlaneGridIntersection intersect_plane_grid(const structural::Plane& plane,
                                           const ElevationGrid& grid,
                                           std::optional<double> nodata) {
  return trace<RowSweep>(plane, grid, nodata);
}

PlaneGridIntersection intersect_plane_grid_cell_by_cell(const structural::Plane& plane,
                                                        const ElevationGrid& grid,
                                                        std::optional<double> nodata) {
  return trace<CellByCell>(plane, grid, nodata);
}

}  // namespace vorel::raster::intersection
