// The trace of an unbounded plane on a DEM, by marching squares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "geometry/point.h"
#include "raster/elevation_grid.h"
#include "structural/geological_plane.h"

namespace vorel::raster::intersection {

// Chord vertices and the chords between them, held flat so that the buffers can be handed on
// as they are: vertex k is (points[3k], points[3k + 1], points[3k + 2]) and chord k joins the
// vertices segments[2k] and segments[2k + 1]. Indices are stored signed; a vertex index never
// comes near 2^63, since every vertex takes 24 bytes.
struct PlaneGridIntersection {
  std::vector<double> points;
  std::vector<std::int64_t> segments;

  std::size_t point_count() const noexcept { return points.size() / 3; }
  std::size_t segment_count() const noexcept { return segments.size() / 2; }
  geometry::Point<3> point(std::size_t k) const {
    return {points[3 * k], points[3 * k + 1], points[3 * k + 2]};
  }
  std::pair<std::int64_t, std::int64_t> segment(std::size_t k) const {
    return {segments[2 * k], segments[2 * k + 1]};
  }
};

// Where `plane` cuts the terrain: one chord per cell whose corners lie on both sides of it (two
// in a saddle cell, resolved by the mean of the corner distances), each vertex made once on the
// cell side it lies on and shared by the cells on either side.
//
// Cells are visited in row-major order; a cell with a non-finite signed distance at a corner
// (a nodata or NaN elevation, a non-finite plane or geotransform) yields nothing. Vertices come
// in order of first use; chords in cell order. Nothing is refused; only exhausted memory stops
// it (std::bad_alloc).
//
// Each node's signed distance is worked out once, into one of two rows of distances carried
// from one row of cells to the next, and runs of cells whose corners all lie on one side are
// passed over several at a time.
PlaneGridIntersection intersect_plane_grid(const structural::Plane& plane,
                                           const ElevationGrid& grid, std::optional<double> nodata);

// The same trace worked out the direct way: cell by cell, each cell's four signed distances
// computed when it is visited, then tested for finiteness and classified. It gives the same
// bits as intersect_plane_grid, more slowly; the tests and the benchmark check the sweep
// against it.
PlaneGridIntersection intersect_plane_grid_cell_by_cell(const structural::Plane& plane,
                                                        const ElevationGrid& grid,
                                                        std::optional<double> nodata);

}  // namespace vorel::raster::intersection
