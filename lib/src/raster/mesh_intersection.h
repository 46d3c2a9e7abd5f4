// The crossings of a triangle mesh with a DEM, each carrying the attitude of its face.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "geometry/mesh.h"
#include "raster/elevation_grid.h"

namespace vorel::raster::mesh_intersection {

// One kept crossing point.
struct MeshIntersection {
  double dip_dir;          // degrees, of the producing face
  double dip_angle;        // degrees, of the producing face
  double x, y, z;          // the crossing point, map units
  std::uint64_t triangle;  // index of the producing face
};

// The crossings, held flat so that the buffers can be handed on as they are: crossing k is at
// (points[3k], points[3k + 1], points[3k + 2]) with the attitude (attitudes[2k],
// attitudes[2k + 1]) of face triangles[k]. Then the counters of the run.
struct MeshGridIntersection {
  std::vector<double> points;
  std::vector<double> attitudes;
  std::vector<std::int64_t> triangles;  // face indices, stored signed (they never near 2^63)

  std::uint64_t mesh_triangles = 0;               // faces examined
  std::uint64_t degenerate_mesh_triangles = 0;    // faces too thin to have a plane
  std::uint64_t mesh_triangles_outside_grid = 0;  // faces off the DEM or its elevation range
  std::uint64_t dem_triangle_pairs = 0;           // (face, DEM triangle) pairs examined
  std::uint64_t coplanar_sides = 0;       // DEM triangle sides lying in a face's plane, per visit
  std::uint64_t duplicate_crossings = 0;  // crossed sides met again within the same face

  std::size_t size() const noexcept { return triangles.size(); }
  MeshIntersection at(std::size_t k) const {
    return {attitudes[2 * k],  attitudes[2 * k + 1], points[3 * k],
            points[3 * k + 1], points[3 * k + 2],    static_cast<std::uint64_t>(triangles[k])};
  }
};

// For every face, the DEM cells near it (its bounding box mapped through the inverse
// geotransform, widened by one cell) are each split along the diagonal from node (r, c + 1) to
// node (r + 1, c) into two triangles, and every side of those that the face's plane crosses
// gives a point, kept when it lies within the face. A side is treated once per face.
//
// Faces with a vertex pair closer than 1e-9, a sine of at most 1e-9 at their first vertex or a
// normal shorter than 1e-9 are degenerate; faces whose box misses the grid's node centres or
// the range of its valid elevations, and faces (not degenerate) with a NaN or infinite vertex
// coordinate, are outside. A geotransform of zero determinant has no inverse: every face that
// is not outside then visits every cell. Nothing is refused; only exhausted memory stops it
// (std::bad_alloc).
MeshGridIntersection intersect_mesh_grid(const geometry::TriangleMesh& mesh,
                                         const ElevationGrid& grid, std::optional<double> nodata);

}  // namespace vorel::raster::mesh_intersection
