// Surfaces against a DEM and best-fit planes, the library kernels alone:
//   - a plane traced on 2000 x 2000 DEMs: flat and not crossed at all, a rolling terrain, the
//     same with nodata holes, and the same on a rotated geotransform. The sweep, which works out
//     each node's signed distance once, is timed beside the direct cell-by-cell trace, which
//     works out every cell's four; they must give the same bits;
//   - a 100 000-face mesh against a 2000 x 2000 DEM (faces and DEM triangle pairs per second);
//   - best-fit planes of 1 000 000 points (points per second), with the peak heap of the call
//     beyond its input, counted by replacing operator new, and the coincidence merge alone
//     beside the merge that probes every point in input order.
//
//   surfaces_bench [--quick] [runs]   (default 5 runs; medians are printed)
//   --quick: 200 x 200 DEMs, a mesh of 882 faces and best-fit planes of 20 000 points, one run.
//
// Exits non-zero unless the sweep and the cell-by-cell trace give the same bits, the merge keeps
// the same points as probing every point, and the best-fit planes are those of fitting each
// cell's points on their own.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <optional>
#include <random>
#include <vector>

#include "bench_util.h"
#include "geometry/coincidence_merge.h"
#include "geometry/mesh.h"
#include "raster/elevation_grid.h"
#include "raster/intersection.h"
#include "raster/mesh_intersection.h"
#include "structural/best_fit.h"
#include "structural/geological_plane.h"
#include "support/numeric.h"

namespace {

using vorel::bench::median;
using vorel::bench::peak_heap_of;
using vorel::bench::seconds;

using namespace vorel;
using geometry::Point;

// Rolling terrain: a few long waves and some roughness, about 300 map units of relief over a
// north-up grid of 10-unit pixels.
double terrain(double x, double y) {
  return 500.0 + 120.0 * std::sin(x / 3100.0) * std::cos(y / 2300.0) +
         60.0 * std::sin(x / 700.0 + y / 900.0) + 8.0 * std::sin(x / 37.0) * std::sin(y / 53.0);
}

raster::ElevationGrid dem(std::size_t n) {
  raster::ElevationGrid grid;
  grid.rows = grid.columns = n;
  grid.geotransform = {0.0, 10.0, 0.0, 10.0 * static_cast<double>(n), 0.0, -10.0};
  grid.elevations.resize(n * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      grid.elevations[i * n + j] =
          terrain(raster::node_x(grid.geotransform, i, j), raster::node_y(grid.geotransform, i, j));
    }
  }
  return grid;
}

// Whether two traces hold the same bits: the same vertices, in the same order, and the same
// chords.
bool same_trace(const raster::intersection::PlaneGridIntersection& a,
                const raster::intersection::PlaneGridIntersection& b) {
  return a.points.size() == b.points.size() &&
         vorel::bench::same_bits(a.points.data(), b.points.data(), a.points.size()) &&
         a.segments == b.segments;
}

void plane_case(std::size_t n, int runs, vorel::bench::Checks& checks) {
  namespace ri = raster::intersection;
  const double middle = 5.0 * static_cast<double>(n);
  // A plane dipping 20 degrees toward the south-east, through the middle of the DEM: its trace
  // wanders across the whole rolling terrain.
  const structural::GeologicalPlane attitude{135.0, 20.0};
  const structural::Plane through_middle = *attitude.to_plane({middle, middle, 500.0});

  raster::ElevationGrid flat = dem(n);
  std::fill(flat.elevations.begin(), flat.elevations.end(), 500.0);
  const raster::ElevationGrid rolling = dem(n);
  // Holes of nodata (-9999) and a few NaN nodes, about one node in 150.
  raster::ElevationGrid holes = rolling;
  std::mt19937_64 random(20240613);
  std::uniform_int_distribution<std::size_t> node(0, n * n - 1);
  for (std::size_t k = 0; k < n * n / 150; ++k) {
    holes.elevations[node(random)] = k % 10 == 0 ? std::nan("") : -9999.0;
  }
  // Rows and columns a little askew: the geotransform's rotation terms are not zero.
  raster::ElevationGrid rotated = rolling;
  rotated.geotransform = {0.0, 10.0, 0.5, 10.0 * static_cast<double>(n), 0.3, -10.0};

  struct Case {
    const char* name;
    const raster::ElevationGrid& grid;
    structural::Plane plane;
    std::optional<double> nodata;
  };
  const Case cases[] = {
      // Every node lies above a plane that passes 10 000 units below the middle of the DEM.
      {"flat, no crossing", flat, *attitude.to_plane({middle, middle, -10000.0}), {}},
      {"rolling terrain", rolling, through_middle, {}},
      {"nodata holes", holes, through_middle, -9999.0},
      {"rotated", rotated, through_middle, {}},
  };
  std::printf("intersect_plane_grid, %zu x %zu DEM: the sweep beside the cell-by-cell trace\n", n,
              n);
  std::printf("  %-18s %9s %9s %7s %12s %8s  %s\n", "DEM", "sweep ms", "cells ms", "ratio",
              "M cells/s", "chords", "same bits");
  const double cells = static_cast<double>((n - 1) * (n - 1));
  for (const Case& c : cases) {
    std::vector<double> sweep, direct;
    bool same = true;
    std::size_t chords = 0;
    for (int r = 0; r < runs; ++r) {  // alternated, so that both see the same machine state
      ri::PlaneGridIntersection a, b;
      sweep.push_back(seconds([&] { a = ri::intersect_plane_grid(c.plane, c.grid, c.nodata); }));
      direct.push_back(
          seconds([&] { b = ri::intersect_plane_grid_cell_by_cell(c.plane, c.grid, c.nodata); }));
      same = same && same_trace(a, b);
      chords = a.segment_count();
    }
    checks.expect(same, c.name);
    const double s = median(sweep), d = median(direct);
    std::printf("  %-18s %9.3f %9.3f %6.2fx %12.1f %8zu  %s\n", c.name, s * 1e3, d * 1e3, d / s,
                cells / s / 1e6, chords, same ? "yes" : "NO");
  }
}

void mesh_case(std::size_t n, int runs) {
  const raster::ElevationGrid grid = dem(n);
  // A folded surface over the DEM's extent, triangulated on a lattice of m x m vertices: with
  // 224, 2 x 223 x 223 = 99 458 faces over 2000 x 2000 nodes, each about 90 map units across.
  const std::size_t m = n * 224 / 2000;
  const double extent = 10.0 * static_cast<double>(n);
  std::vector<Point<3>> vertices;
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < m; ++j) {
      const double x = extent * static_cast<double>(j) / static_cast<double>(m - 1);
      const double y = extent * static_cast<double>(i) / static_cast<double>(m - 1);
      vertices.push_back({x, y, 500.0 + 150.0 * std::sin(x / 2500.0) + 0.004 * (y - extent / 2)});
    }
  }
  std::vector<geometry::Face> faces;
  for (std::uint64_t i = 0; i + 1 < m; ++i) {
    for (std::uint64_t j = 0; j + 1 < m; ++j) {
      const std::uint64_t a = i * m + j;
      faces.push_back({a, a + 1, a + m});
      faces.push_back({a + m, a + 1, a + m + 1});
    }
  }
  const auto mesh = geometry::TriangleMesh::make(std::move(vertices), std::move(faces));
  std::vector<double> times;
  raster::mesh_intersection::MeshGridIntersection result;
  for (int r = 0; r < runs; ++r) {
    times.push_back(
        seconds([&] { result = raster::mesh_intersection::intersect_mesh_grid(*mesh, grid, {}); }));
  }
  const double t = median(times);
  std::printf(
      "intersect_mesh_grid   %zu faces over %zu x %zu DEM: %.3f s, %.2f M faces/s, "
      "%.1f M DEM triangle pairs/s (%zu crossings)\n",
      mesh->faces().size(), n, n, t, static_cast<double>(result.mesh_triangles) / t / 1e6,
      static_cast<double>(result.dem_triangle_pairs) / t / 1e6, result.size());
}

// Points scattered about a folded surface, with a few per mille of near-duplicates, binned in
// 200-unit cells (about 100 points per cell): 10^6 points over 20 km x 20 km, or fewer over a
// square of the same density.
std::vector<Point<3>> best_fit_points(std::size_t n) {
  const double extent = 20000.0 * std::sqrt(static_cast<double>(n) / 1e6);
  std::mt19937_64 rng(20240612);
  std::uniform_real_distribution<double> where(0.0, extent);
  std::normal_distribution<double> noise(0.0, 2.0);
  std::vector<Point<3>> points(n);
  for (std::size_t k = 0; k < n; ++k) {
    if (k % 300 == 299) {
      points[k] = points[k - 1];
      points[k][0] += 0.01;
      continue;
    }
    const double x = where(rng), y = where(rng);
    points[k] = {x, y, 500.0 + 150.0 * std::sin(x / 2500.0) + 0.1 * y + noise(rng)};
  }
  return points;
}

// Whether `field` holds, bit for bit, the fits of each cell's distinct points gathered in input
// order and fitted on their own (fit_plane), the distinct points being those of the merge that
// probes every point.
bool same_as_cell_by_cell(const structural::best_fit::GeoplaneField& field,
                          const std::vector<Point<3>>& points) {
  namespace bf = structural::best_fit;
  const auto distinct = geometry::coincidence_merge_probing_every_point(points, 0.1);
  std::map<std::array<std::uint64_t, 2>, std::vector<Point<3>>> cells;
  for (const Point<3>& p : distinct) {
    cells[{support::saturating_u64((field.grid_y_max - p[1]) / field.cell_size),
           support::saturating_u64((p[0] - field.grid_x_min) / field.cell_size)}]
        .push_back(p);
  }
  if (distinct.size() != field.distinct_points || cells.size() != field.cell_counts.size()) {
    return false;
  }
  std::size_t at = 0;
  for (const auto& [cell, in_cell] : cells) {
    const std::optional<bf::PlaneFit> fit = bf::fit_plane(in_cell);
    if (!fit || !(bf::collinearity(fit->singular_values[0], fit->singular_values[1]) <= 3.0)) {
      continue;
    }
    if (at == field.cells.size()) return false;
    const bf::CellFit& c = field.cells[at++];
    const double mine[] = {
        c.dip_dir,     c.dip_angle,          c.centroid[0],        c.centroid[1],
        c.centroid[2], c.singular_values[0], c.singular_values[1], c.singular_values[2]};
    const double theirs[] = {fit->dip_dir,
                             fit->dip_angle,
                             fit->centroid[0],
                             fit->centroid[1],
                             fit->centroid[2],
                             fit->singular_values[0],
                             fit->singular_values[1],
                             fit->singular_values[2]};
    if (c.cell != cell || c.point_count != fit->point_count ||
        !vorel::bench::same_bits(mine, theirs, 8)) {
      return false;
    }
  }
  return at == field.cells.size();
}

void best_fit_case(std::size_t n, int runs, vorel::bench::Checks& checks) {
  const std::vector<Point<3>> points = best_fit_points(n);
  std::vector<double> times;
  std::int64_t peak = 0;
  std::optional<structural::best_fit::GeoplaneField> field;
  for (int r = 0; r < runs; ++r) {
    field.reset();
    peak = std::max(
        peak, peak_heap_of([&] {
          times.push_back(seconds([&] {
            field = std::move(*structural::best_fit::best_fit_geoplanes(points, 200.0, 0.1, 3.0));
          }));
        }));
  }
  const double t = median(times);
  std::printf(
      "best_fit_planes       %zu points: %.3f s, %.2f M points/s, peak heap %.1f MiB beyond the "
      "input (%.1f bytes per point; %llu cells fitted)\n",
      n, t, static_cast<double>(n) / t / 1e6, static_cast<double>(peak) / (1 << 20),
      static_cast<double>(peak) / static_cast<double>(n),
      static_cast<unsigned long long>(field->cells_fitted));

  // The merge alone, beside the merge that probes every point in input order.
  std::vector<double> fast, full;
  std::vector<Point<3>> kept, reference;
  for (int r = 0; r < runs; ++r) {
    fast.push_back(seconds([&] { kept = geometry::coincidence_merge(points, 0.1); }));
    full.push_back(
        seconds([&] { reference = geometry::coincidence_merge_probing_every_point(points, 0.1); }));
  }
  std::printf(
      "  coincidence merge: %.3f s, against %.3f s probing every point (%.1f times as fast); "
      "%zu of %zu points kept\n",
      median(fast), median(full), median(full) / median(fast), kept.size(), n);
  checks.expect(kept == reference, "coincidence merge: the same points as probing every point");
  checks.expect(same_as_cell_by_cell(*field, points),
                "best-fit planes: the same fits as fitting each cell's points on their own");
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = vorel::bench::parse_options(argc, argv);
  const bool quick = options.quick;
  const int runs = static_cast<int>(options.count(0, quick ? 1 : 5));
  vorel::bench::Checks checks;
  std::printf("surfaces_bench: medians of %d run(s)\n", runs);
  plane_case(quick ? 200 : 2000, runs, checks);
  mesh_case(quick ? 200 : 2000, runs);
  best_fit_case(quick ? 20000 : 1000000, runs, checks);
  return checks.exit_status();
}
