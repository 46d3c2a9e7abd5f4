#include "raster/intersection.h"

#include <cmath>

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

// One sweep over the cells: the grid, the plane and the result being built.
class Sweep {
 public:
  Sweep(const structural::Plane& plane, const ElevationGrid& grid, std::optional<double> nodata,
        PlaneGridIntersection& out)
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

  void run() {
    const Geotransform& gt = grid_.geotransform;
    const std::size_t columns = grid_.columns;
    for (std::size_t i = 0; i + 1 < grid_.rows; ++i) {
      top_ = {row_term(gt[2], i), row_term(gt[5], i), grid_.elevations.data() + i * columns};
      bottom_ = {row_term(gt[2], i + 1), row_term(gt[5], i + 1), top_.elevations + columns};
      i_ = i;
      // The case number of a cell: A 1, B 2, C 4, D 8 for the corners on the positive side.
      // For a finite value, f >= 0 is the zero-as-positive test. Cases 0 and 15 yield nothing,
      // whether or not a corner is non-finite, so only the other cases test finiteness.
      double fa = distance(top_, 0), fd = distance(bottom_, 0);
      unsigned left = (fa >= 0.0 ? 1u : 0u) | (fd >= 0.0 ? 8u : 0u);
      for (std::size_t j = 0; j + 1 < columns; ++j) {
        const double fb = distance(top_, j + 1), fc = distance(bottom_, j + 1);
        const unsigned right = (fb >= 0.0 ? 2u : 0u) | (fc >= 0.0 ? 4u : 0u);
        const unsigned cell_case = left | right;
        if (cell_case != 0 && cell_case != 15) [[unlikely]] {
          if (std::isfinite(fa) && std::isfinite(fb) && std::isfinite(fc) && std::isfinite(fd)) {
            cross(j, cell_case, {fa, fb, fc, fd});
          }
        }
        left = ((right & 2u) >> 1) | ((right & 4u) << 1);  // B becomes A, C becomes D
        fa = fb;
        fd = fc;
      }
    }
  }

 private:
  struct Row {
    double x, y;  // the row terms of the pixel-centre mapping
    const double* elevations;
  };

  // The signed distance ((x - px) nx + (y - py) ny) + (z - pz) nz of node j of `row`.
  double distance(const Row& row, std::size_t j) const noexcept {
    const double x = column_x_[j] + row.x;
    const double y = column_y_[j] + row.y;
    return ((x - px_) * nx_ + (y - py_) * ny_) + (node_z(row.elevations[j], nodata_) - pz_) * nz_;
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
      const Row& row = k < 2 ? top_ : bottom_;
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
    const auto index = static_cast<std::int64_t>(out_.point_count());
    out_.points.push_back(t * (x2 - x1) + x1);
    out_.points.push_back(t * (y2 - y1) + y1);
    out_.points.push_back(t * (z2 - z1) + z1);
    vertices_.insert(key, index);
    return index;
  }

  const ElevationGrid& grid_;
  PlaneGridIntersection& out_;
  const std::optional<double> nodata_;
  const double px_, py_, pz_, nx_, ny_, nz_;
  std::vector<double> column_x_, column_y_;  // the column terms of the pixel-centre mapping
  SideTable<std::int64_t> vertices_;         // edge key -> index of the vertex made on it
  std::size_t i_ = 0;                        // the row of cells being swept
  Row top_{}, bottom_{};                     // its nodes' rows i_ and i_ + 1
};

}  // namespace

PlaneGridIntersection intersect_plane_grid(const structural::Plane& plane,
                                           const ElevationGrid& grid,
                                           std::optional<double> nodata) {
  PlaneGridIntersection out;
  if (grid.rows < 2 || grid.columns < 2) return out;
  VOREL_CHECK(grid.elevations.size() == grid.rows * grid.columns,
              "the elevations of a grid are rows x columns values");
  Sweep(plane, grid, nodata, out).run();
  return out;
}

}  // namespace vorel::raster::intersection
