#include "raster/mesh_intersection.h"

#include <algorithm>
#include <cmath>

#include "algebra/vector3.h"
#include "structural/attitude.h"
#include "support/extent.h"
#include "support/numeric.h"

namespace vorel::raster::mesh_intersection {
namespace {

using algebra::Vector3;
using support::Extent;

constexpr double kThin = 1e-9;  // lengths, and the sine at the first vertex, of a degenerate face

Vector3 vector_of(const geometry::Point<3>& p) noexcept { return {p[0], p[1], p[2]}; }

// a when a < b, else b; a when a > b, else b: a NaN in b is passed over, one in a kept.
double lo(double a, double b) noexcept { return a < b ? a : b; }
double hi(double a, double b) noexcept { return a > b ? a : b; }

// The cells first..last (inclusive) of one axis over the fractional node indices [lo, hi]:
// those under the range widened by one cell on each side, clamped to 0..last_cell.
void window_of(double lo_index, double hi_index, std::uint64_t last_cell, std::uint64_t& first,
               std::uint64_t& last) noexcept {
  const auto last_cell_f = static_cast<double>(last_cell);
  const std::uint64_t below =
      support::saturating_u64(std::fmin(last_cell_f, std::fmax(0.0, std::floor(lo_index))));
  first = below == 0 ? 0 : below - 1;
  const std::uint64_t above = support::saturating_u64(std::fmin(last_cell_f, std::floor(hi_index)));
  last = std::min(above + 1, last_cell);
}

// One face of the mesh, with what every crossing test of it needs.
struct FaceGeometry {
  Vector3 a, b, c;
  Vector3 unit_normal;
  Extent x, y, z;  // its bounding box
  // The inside test: P is within the face when, for each edge, (edge x (P - start)) points the
  // same way as these (edge x (opposite vertex - start)).
  Vector3 across_bc, across_ca, across_ab;

  bool contains(Vector3 p) const noexcept {
    return dot(cross(c - b, p - b), across_bc) >= 0.0 &&
           dot(cross(c - a, p - a), across_ca) >= 0.0 && dot(cross(b - a, p - a), across_ab) >= 0.0;
  }
};

class Run {
 public:
  Run(const ElevationGrid& grid, std::optional<double> nodata, MeshGridIntersection& out)
      : grid_(grid), nodata_(nodata), out_(out) {}

  // The grid's bounds and valid elevation range; false when no elevation is valid.
  bool set_up() {
    const Geotransform& gt = grid_.geotransform;
    const std::size_t last_row = grid_.rows - 1, last_column = grid_.columns - 1;
    for (const auto& [i, j] : {std::pair{std::size_t{0}, std::size_t{0}},
                               {std::size_t{0}, last_column},
                               {last_row, std::size_t{0}},
                               {last_row, last_column}}) {
      grid_x_.add(node_x(gt, i, j));
      grid_y_.add(node_y(gt, i, j));
    }
    bool any = false;
    for (const double e : grid_.elevations) {
      if (std::isfinite(node_z(e, nodata_))) {
        grid_z_.add(e);
        any = true;
      }
    }
    det_ = gt[1] * gt[5] - gt[2] * gt[4];
    return any;
  }

  void face(std::uint64_t index, const geometry::Point<3>& pa, const geometry::Point<3>& pb,
            const geometry::Point<3>& pc) {
    ++out_.mesh_triangles;
    FaceGeometry f;
    f.a = vector_of(pa);
    f.b = vector_of(pb);
    f.c = vector_of(pc);
    const Vector3 e1 = f.b - f.a, e2 = f.c - f.a;
    const Vector3 n = cross(e1, e2);
    const double l1 = norm(e1), l2 = norm(e2), ln = norm(n);
    if (l1 < kThin || l2 < kThin || (l1 * kThin) * l2 >= ln || ln < kThin) {
      ++out_.degenerate_mesh_triangles;
      return;
    }
    f.x = {lo(f.c.x, lo(f.b.x, f.a.x)), hi(f.c.x, hi(f.b.x, f.a.x))};
    f.y = {lo(f.c.y, lo(f.b.y, f.a.y)), hi(f.c.y, hi(f.b.y, f.a.y))};
    f.z = {lo(f.c.z, lo(f.b.z, f.a.z)), hi(f.c.z, hi(f.b.z, f.a.z))};
    // A face with a NaN or infinite coordinate has no place on the grid: its normal and its
    // distance to every node are not numbers, so it can cross no side. It is outside, whichever
    // vertex holds the coordinate (the box alone would pass over one in B or C).
    const bool overlaps = algebra::finite(f.a) && algebra::finite(f.b) && algebra::finite(f.c) &&
                          f.x.least <= grid_x_.greatest && grid_x_.least <= f.x.greatest &&
                          f.y.least <= grid_y_.greatest && grid_y_.least <= f.y.greatest &&
                          f.z.least <= grid_z_.greatest && f.z.greatest >= grid_z_.least;
    if (!overlaps) {
      ++out_.mesh_triangles_outside_grid;
      return;
    }
    f.unit_normal = {n.x / ln, n.y / ln, n.z / ln};
    const structural::Attitude attitude = structural::attitude_of_normal(f.unit_normal);

    std::uint64_t first_row = 0, last_row = grid_.rows - 2;
    std::uint64_t first_column = 0, last_column = grid_.columns - 2;
    if (det_ != 0.0) {
      const Geotransform& gt = grid_.geotransform;
      Extent rows, columns;
      for (const auto& [x, y] : {std::pair{f.x.least, f.y.least},
                                 {f.x.least, f.y.greatest},
                                 {f.x.greatest, f.y.least},
                                 {f.x.greatest, f.y.greatest}}) {
        const double dx = x - gt[0], dy = y - gt[3];
        columns.add((dx * gt[5] - dy * gt[2]) / det_ - 0.5);
        rows.add((dy * gt[1] - dx * gt[4]) / det_ - 0.5);
      }
      if (rows.greatest < 0.0 || rows.least > static_cast<double>(grid_.rows - 1) ||
          columns.greatest < 0.0 || columns.least > static_cast<double>(grid_.columns - 1)) {
        ++out_.mesh_triangles_outside_grid;
        return;
      }
      window_of(rows.least, rows.greatest, last_row, first_row, last_row);
      window_of(columns.least, columns.greatest, last_column, first_column, last_column);
      VOREL_CHECK(first_row <= last_row && first_column <= last_column,
                  "a face's cell window holds at least one cell");
    }

    f.across_bc = cross(f.c - f.b, f.a - f.b);
    f.across_ca = cross(f.c - f.a, f.b - f.a);
    f.across_ab = cross(f.b - f.a, f.c - f.a);
    seen_.reset(first_column, last_column);
    for (std::uint64_t r = first_row; r <= last_row; ++r) {
      for (std::uint64_t c = first_column; c <= last_column; ++c) {
        cell(f, attitude, index, r, c);
      }
    }
  }

 private:
  void cell(const FaceGeometry& f, const structural::Attitude& attitude, std::uint64_t index,
            std::uint64_t r, std::uint64_t c) {
    // Nodes 0 = (r, c), 1 = (r, c + 1), 2 = (r + 1, c), 3 = (r + 1, c + 1).
    const Geotransform& gt = grid_.geotransform;
    Vector3 node[4];
    Extent zc;
    for (int k = 0; k < 4; ++k) {
      const std::size_t i = static_cast<std::size_t>(r) + (k >> 1);
      const std::size_t j = static_cast<std::size_t>(c) + (k & 1);
      node[k] = {node_x(gt, i, j), node_y(gt, i, j), node_z(grid_.elevation(i, j), nodata_)};
      if (!std::isfinite(node[k].z)) return;
      zc.add(node[k].z);
    }
    if (f.z.least > zc.greatest || zc.least > f.z.greatest) return;

    double d[4], dz[4];  // signed distances to the face's plane, raw and zero-as-positive
    for (int k = 0; k < 4; ++k) {
      d[k] = ((node[k].x - f.a.x) * f.unit_normal.x + (node[k].y - f.a.y) * f.unit_normal.y) +
             (node[k].z - f.a.z) * f.unit_normal.z;
      dz[k] = zero_as_positive(d[k]);
    }

    // T0 = (0, 1, 2) and T1 = (2, 1, 3), split along the diagonal from node 1 to node 2; each
    // triangle's sides in the order (p, q), (q, s), (s, p).
    struct Side {
      int p, q;
      EdgeKey key;
    };
    const Side sides[2][3] = {
        {{0, 1, EdgeKey::horizontal(r, c)},
         {1, 2, EdgeKey::diagonal(r, c)},
         {2, 0, EdgeKey::vertical(r, c)}},
        {{2, 1, EdgeKey::diagonal(r, c)},
         {1, 3, EdgeKey::vertical(r, c + 1)},
         {3, 2, EdgeKey::horizontal(r + 1, c)}},
    };
    for (const auto& triangle : sides) {
      ++out_.dem_triangle_pairs;
      for (const Side& side : triangle) {
        const int p = side.p, q = side.q;
        if (d[p] == 0.0 && d[q] == 0.0) {
          ++out_.coplanar_sides;
          continue;
        }
        if ((dz[p] > 0.0 && dz[q] > 0.0) || (dz[p] < 0.0 && dz[q] < 0.0)) continue;
        if (seen_.find(side.key) != nullptr) {
          ++out_.duplicate_crossings;
          continue;
        }
        seen_.insert(side.key, true);  // before the point is tested: a refused side stays seen
        const double t = dz[p] / (dz[p] - dz[q]);
        const Vector3 from = node[p], to = node[q];
        const Vector3 point = {t * (to.x - from.x) + from.x, t * (to.y - from.y) + from.y,
                               t * (to.z - from.z) + from.z};
        if (!f.contains(point)) continue;
        out_.points.insert(out_.points.end(), {point.x, point.y, point.z});
        out_.attitudes.insert(out_.attitudes.end(), {attitude.dip_dir, attitude.dip_angle});
        out_.triangles.push_back(static_cast<std::int64_t>(index));
      }
    }
  }

  const ElevationGrid& grid_;
  const std::optional<double> nodata_;
  MeshGridIntersection& out_;
  Extent grid_x_, grid_y_, grid_z_;
  double det_ = 0.0;
  SideTable<bool> seen_;  // the crossed sides of the current face
};

}  // namespace

MeshGridIntersection intersect_mesh_grid(const geometry::TriangleMesh& mesh,
                                         const ElevationGrid& grid, std::optional<double> nodata) {
  MeshGridIntersection out;
  if (grid.rows < 2 || grid.columns < 2) return out;
  VOREL_CHECK(grid.elevations.size() == grid.rows * grid.columns,
              "the elevations of a grid are rows x columns values");
  Run run(grid, nodata, out);
  if (!run.set_up()) return out;
  const auto& vertices = mesh.vertices();
  const auto& faces = mesh.faces();
  for (std::size_t k = 0; k < faces.size(); ++k) {
    const geometry::Face& face = faces[k];
    run.face(k, vertices[face[0]], vertices[face[1]], vertices[face[2]]);
  }
  return out;
}

}  // namespace vorel::raster::mesh_intersection
