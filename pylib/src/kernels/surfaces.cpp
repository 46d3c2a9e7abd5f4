// Surfaces against a DEM and best-fit planes of point clouds.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "call.h"
#include "kernels/kernels.h"
#include "raster/elevation_grid.h"
#include "raster/intersection.h"
#include "raster/mesh_intersection.h"
#include "results.h"
#include "shared/point_rows.h"
#include "structural/best_fit.h"
#include "structural/geological_plane.h"
#include "support/numeric.h"
#include "support/platform.h"

namespace vorel::py::kernels {
namespace {

using geometry::Point;

// The DEM contiguity check: the elevations must lie row after row, each row's values side by
// side, so that they can be copied as one block. Strides are compared in bytes: a column stride
// of 8 and a row stride of columns * 8, except along an axis of length 1, whose stride does not
// matter. An empty DEM passes.
bool check_dem_contiguous(const support::StridedView<double>& dem) {
  const std::size_t rows = dem.rows(), columns = dem.cols();
  // An empty DEM has no strides to check, and elevation_grid then returns a grid with no
  // elevations.
  if (rows == 0 || columns == 0) return true;
  // A column stride of 8 bytes, one double, puts each row's values side by side. With a single
  // column that stride is never followed, so its value does not matter.
  const bool columns_adjacent = columns == 1 || dem.col_stride() == 8;
  // The product is widened to 128 bits so that columns * 8 cannot wrap around. A zero or negative
  // row stride, as in a broadcast or reversed array, fails. For example, 100 columns need a row
  // stride of exactly 800, and a view of every second column fails because its column stride is
  // 16.
  const bool rows_adjacent =
      rows == 1 || (dem.row_stride() > 0 && static_cast<support::u128>(dem.row_stride()) ==
                                                static_cast<support::u128>(columns) * 8);
  // The ValueError is set here, so callers only return nullptr when this is false.
  if (!columns_adjacent || !rows_adjacent) {
    value_error("DEM must be C-contiguous; pass numpy.ascontiguousarray(dem)");
    return false;
  }
  return true;
}

// An owned row-major copy of a DEM that passed the contiguity check: one block of
// rows * columns values from element (0, 0) on.
raster::ElevationGrid elevation_grid(const support::StridedView<double>& dem,
                                     const std::array<double, 6>& geotransform) {
  raster::ElevationGrid grid;
  grid.rows = dem.rows();
  grid.columns = dem.cols();
  grid.geotransform = geotransform;
  const std::size_t n = grid.rows * grid.columns;
  if (n == 0) return grid;
  // The buffer is reserved before the huge-page advice and the copy. assign and resize of n values
  // fit within the reserved capacity, so they fill the same buffer the advice was given for.
  reserve_rows(grid.elevations, n, "DEM elevations");
  support::advise_huge_pages(grid.elevations.data(), n * sizeof(double));
  const auto address = reinterpret_cast<std::uintptr_t>(dem.data());
  // A double pointer is only formed when the address is aligned for double. Otherwise the same n *
  // 8 bytes are copied with memcpy, which has no alignment requirement.
  if (address % alignof(double) == 0) {
    const auto* first = static_cast<const double*>(dem.data());
    grid.elevations.assign(first, first + n);
  } else {  // an unaligned buffer is copied byte-wise
    grid.elevations.resize(n);
    std::memcpy(grid.elevations.data(), dem.data(), n * sizeof(double));
  }
  return grid;
}

// ---------------------------------------------------------------------------------------------

constexpr Param kPlaneGridParams[] = {
    {"dem", Converter::F64Array2},      {"geotransform", Converter::FixedF64x6},
    {"src_pt", Converter::FixedF64x3},  {"dip_dir_degr", Converter::F64},
    {"dip_angle_degr", Converter::F64}, {"nodata", Converter::OptionalF64, Default::none()},
};
constexpr Signature kPlaneGrid{"intersect_plane_grid", kPlaneGridParams};
constexpr const char* kPlaneGridDoc =
    "The trace of an unbounded plane on a DEM, by marching squares.\n\n"
    "dem is a C-contiguous (rows, columns) float64 array of elevations whose nodes stand at\n"
    "the pixel centres of the six-element GDAL geotransform; src_pt is a point (x, y, z) on\n"
    "the plane and the plane's attitude is its dip direction and dip in degrees. Nodes equal\n"
    "to nodata, and NaN nodes, remove the cells around them. Returns (points, segments): an\n"
    "(N, 3) float64 array of chord vertices and an (M, 2) int64 array of the vertex indices\n"
    "of each chord, one chord per crossed cell (two in a saddle cell). A vertex on a cell\n"
    "side is shared by the chords of both cells of that side; chords are not ordered along\n"
    "the trace.";

// The steps run in this order: convert the arguments, check contiguity, build the plane from
// attitude and point, copy the DEM, then intersect. Every failure before the intersection returns
// a ValueError with nothing allocated for the grid.
PyObject* intersect_plane_grid(PyObject* args, PyObject* kwargs) {
  Args<kPlaneGrid> a;
  if (!a.convert(args, kwargs)) return nullptr;
  const ArrayF64& dem = a.get<"dem">();
  const std::optional<double> nodata = a.get<"nodata">();
  if (!check_dem_contiguous(dem.view)) return nullptr;
  const std::array<double, 3>& src_pt = a.get<"src_pt">();
  // to_plane gives no plane when the attitude yields a degenerate normal, and that case is refused
  // on the next line.
  const std::optional<structural::Plane> plane =
      structural::GeologicalPlane{a.get<"dip_dir_degr">(), a.get<"dip_angle_degr">()}.to_plane(
          {src_pt[0], src_pt[1], src_pt[2]});
  if (!plane) return value_error("degenerate plane normal");
  raster::ElevationGrid grid = elevation_grid(dem.view, a.get<"geotransform">());
  // The sizes are kept here because the lambda empties grid, and the MemoryError message still
  // needs them afterwards.
  const std::size_t rows = grid.rows, columns = grid.columns;

  raster::intersection::PlaneGridIntersection result;
  try {
    // Clearing grid inside the lambda frees the DEM copy before the result arrays are built. The
    // copy and the result are then never held together with the Python arrays.
    result = released([&] {
      auto r = raster::intersection::intersect_plane_grid(*plane, grid, nodata);
      grid = {};
      return r;
    });
  } catch (const std::bad_alloc&) {
    return memory_error("the crossings of a plane with a DEM of %zu x %zu nodes", rows, columns);
  }
  // The counts are read before the vectors are moved into the arrays, and they give the (N, 3) and
  // (M, 2) shapes.
  const std::size_t points = result.point_count(), segments = result.segment_count();
  return tuple(array_from(std::move(result.points), points, 3),
               array_from(std::move(result.segments), segments, 2))
      .release();
}

// ---------------------------------------------------------------------------------------------

constexpr Param kMeshGridParams[] = {
    {"dem", Converter::F64Array2},
    {"geotransform", Converter::FixedF64x6},
    {"vertices", Converter::F64Array2},
    {"faces", Converter::I64Array2},
    {"nodata", Converter::OptionalF64, Default::none()},
};
constexpr Signature kMeshGrid{"intersect_mesh_grid", kMeshGridParams};
constexpr const char* kMeshGridDoc =
    "The crossings of a triangle mesh with a DEM, each with the attitude of its face.\n\n"
    "dem, geotransform and nodata are as for intersect_plane_grid; vertices is a (V, 3)\n"
    "float64 array of (x, y, z) and faces a (F, 3) int64 array of vertex indices. Every DEM\n"
    "cell near a face is split into two triangles, and every side of them that the face's\n"
    "plane crosses within the face gives a point. Returns (points, attitudes, mesh_triangles,\n"
    "stats): the (N, 3) crossings, their (N, 2) dip direction and dip, the (N,) index of the\n"
    "producing face, and a dict of six counters (mesh_triangles, degenerate_mesh_triangles,\n"
    "mesh_triangles_outside_grid, dem_triangle_pairs, coplanar_sides, duplicate_crossings).";

// The faces' vertex indices, refusing the first negative entry (in row order, then entry order).
bool faces_from_rows(const support::StridedView<std::int64_t>& rows,
                     std::vector<geometry::Face>& faces) {
  // Space for one Face per row is reserved up front, and the name given to reserve_rows labels a
  // failure.
  reserve_rows(faces, rows.rows(), "faces");
  for (std::size_t i = 0; i < rows.rows(); ++i) {
    geometry::Face face;
    for (std::size_t k = 0; k < 3; ++k) {
      const std::int64_t index = rows(i, k);
      // Indices are checked only for sign here. A non-negative index is cast to unsigned on the
      // next line without changing its value.
      if (index < 0) {
        value_error("face index " + std::to_string(index) + " is negative");
        return false;
      }
      face[k] = static_cast<std::uint64_t>(index);
    }
    faces.push_back(face);
  }
  return true;
}

// Contiguity and the column counts of vertices and faces are checked before any rows are copied.
// The mesh is then built from the copied points and faces, and its own refusal becomes a
// ValueError.
PyObject* intersect_mesh_grid(PyObject* args, PyObject* kwargs) {
  Args<kMeshGrid> a;
  if (!a.convert(args, kwargs)) return nullptr;
  const ArrayF64 &dem = a.get<"dem">(), &vertices = a.get<"vertices">();
  const ArrayI64& faces = a.get<"faces">();
  const std::optional<double> nodata = a.get<"nodata">();
  if (!check_dem_contiguous(dem.view)) return nullptr;
  // This check and the one below run before points_of_rows and faces_from_rows, so each per-row
  // reader only ever sees three columns.
  if (vertices.view.cols() != 3) return value_error("vertices must be an (N, 3) array");
  if (faces.view.cols() != 3) return value_error("faces must be an (N, 3) array");
  std::vector<Point<3>> points = shared::points_of_rows<3>(vertices.view, "vertices");
  std::vector<geometry::Face> face_indices;
  if (!faces_from_rows(faces.view, face_indices)) return nullptr;
  // make takes ownership of both vectors and can refuse them, and its error message is passed
  // through unchanged.
  auto mesh = geometry::TriangleMesh::make(std::move(points), std::move(face_indices));
  if (!mesh) return value_error(mesh.error().message());
  raster::ElevationGrid grid = elevation_grid(dem.view, a.get<"geotransform">());
  // The face count comes from the input view because face_indices has been moved into the mesh.
  const std::size_t rows = grid.rows, columns = grid.columns, face_count = faces.view.rows();

  raster::mesh_intersection::MeshGridIntersection result;
  try {
    result = released([&] {
      auto r = raster::mesh_intersection::intersect_mesh_grid(*mesh, grid, nodata);
      grid = {};
      return r;
    });
  } catch (const std::bad_alloc&) {
    return memory_error("the crossings of a mesh of %zu faces with a DEM of %zu x %zu nodes",
                        face_count, rows, columns);
  }
  // All three result arrays are indexed by crossing, so points and attitudes both take n rows. The
  // triangle indices become a one-dimensional array of the same length.
  const std::size_t n = result.size();
  Dict stats;
  stats.set("mesh_triangles", to_py_u64(result.mesh_triangles));
  stats.set("degenerate_mesh_triangles", to_py_u64(result.degenerate_mesh_triangles));
  stats.set("mesh_triangles_outside_grid", to_py_u64(result.mesh_triangles_outside_grid));
  stats.set("dem_triangle_pairs", to_py_u64(result.dem_triangle_pairs));
  stats.set("coplanar_sides", to_py_u64(result.coplanar_sides));
  stats.set("duplicate_crossings", to_py_u64(result.duplicate_crossings));
  return tuple(array_from(std::move(result.points), n, 3),
               array_from(std::move(result.attitudes), n, 2),
               array_from(std::move(result.triangles)), stats.take())
      .release();
}

// ---------------------------------------------------------------------------------------------

constexpr Param kBestFitParams[] = {
    {"points", Converter::F64Array2},
    {"cell_size", Converter::F64},
    {"coincidence_distance", Converter::F64, 0.1},
    {"max_collinearity", Converter::F64, Default::elided_float(3.0)},
};
constexpr Signature kBestFit{"best_fit_planes", kBestFitParams};
constexpr const char* kBestFitDoc =
    "Best-fit planes of a point cloud, cell by cell of a north-up grid.\n\n"
    "points is an (N, 3) float64 array of (x East, y North, z Up). A point with a NaN or\n"
    "infinite coordinate is dropped, and so is a point closer than coincidence_distance to an\n"
    "earlier kept point; the rest are binned into square cells of side cell_size laid over\n"
    "their extent, and a plane is fitted in every cell by total least squares. Cells whose\n"
    "points lie too nearly along a line (collinearity above max_collinearity, default 3.0)\n"
    "are set aside. Returns None when there is nothing to fit (no points, or none finite),\n"
    "otherwise (field, stats): a dict of eight aligned arrays, one row per kept cell in\n"
    "(row, column) order (cell_centres, attitudes, centroids, singular_values, cells,\n"
    "point_counts, collinearity, rms_distance), and a dict of counts and the grid's geometry.\n"
    "input_points - distinct_points points were dropped; every distinct point lies in one of\n"
    "the non_empty_cells, and non_empty_cells = cells_fitted + cells_too_few_points +\n"
    "cells_collinear. Memory and time follow the points, not the size of the grid; a grid of\n"
    "more than 2**63 rows or columns, or over an extent beyond the range of a float, is\n"
    "refused.";

// The whole fit, and every array built from it, sits inside one try. A std::bad_alloc anywhere,
// including while the per-cell columns are assembled, therefore becomes one MemoryError that names
// the input size.
PyObject* best_fit_planes(PyObject* args, PyObject* kwargs) {
  Args<kBestFit> a;
  if (!a.convert(args, kwargs)) return nullptr;
  const ArrayF64& points = a.get<"points">();
  const double cell_size = a.get<"cell_size">(), coincidence = a.get<"coincidence_distance">(),
               max_collinearity = a.get<"max_collinearity">();
  if (points.view.cols() != 3) return value_error("points must be an (N, 3) array");
  // The points are copied into an owned vector, which the fit reads and which is then freed inside
  // the lambda.
  std::vector<Point<3>> rows = shared::points_of_rows<3>(points.view, "points");

  namespace best_fit = structural::best_fit;
  // n is kept because rows is emptied inside the lambda but is still named in the MemoryError.
  const std::size_t n = rows.size();
  // Working memory and the result's columns grow with the cells the points fill.
  try {
    auto outcome = released([&] {
      auto r = best_fit::best_fit_geoplanes(rows, cell_size, coincidence, max_collinearity);
      rows = {};
      return r;
    });
    // An error from the fit itself is passed to Python as a ValueError with the library's message.
    if (!outcome) return value_error(outcome.error().message());
    std::optional<best_fit::GeoplaneField>& result = *outcome;
    // An empty field has two causes that are told apart here. With valid parameters there was
    // nothing to fit, so None is returned; otherwise the parameters are refused.
    if (!result) {
      if (best_fit::valid_parameters(cell_size, coincidence)) return none().release();
      return value_error("cell_size and coincidence_distance must be positive finite numbers");
    }
    best_fit::GeoplaneField& field = *result;
    // Clearing the count table frees its memory before the output columns are allocated.
    field.cell_counts = {};  // the library's count table is not part of the Python result

    const std::size_t m = field.cells.size();
    std::vector<double> centres, attitudes, centroids, singular_values, collinearity, rms;
    std::vector<std::int64_t> cells, point_counts;
    // Each column is reserved for its final size: m rows times the width later passed to
    // array_from.
    centres.reserve(2 * m);
    attitudes.reserve(2 * m);
    centroids.reserve(3 * m);
    singular_values.reserve(3 * m);
    cells.reserve(2 * m);
    point_counts.reserve(m);
    collinearity.reserve(m);
    rms.reserve(m);
    // One pass over the fitted cells fills every column. Row k of each column therefore belongs to
    // the same cell, in the order of field.cells.
    for (const best_fit::CellFit& cell : field.cells) {
      const auto& s = cell.singular_values;
      centres.insert(centres.end(), cell.centre.begin(), cell.centre.end());
      attitudes.insert(attitudes.end(), {cell.dip_dir, cell.dip_angle});
      centroids.insert(centroids.end(), cell.centroid.begin(), cell.centroid.end());
      singular_values.insert(singular_values.end(), s.begin(), s.end());
      cells.insert(cells.end(), {static_cast<std::int64_t>(cell.cell[0]),
                                 static_cast<std::int64_t>(cell.cell[1])});
      point_counts.push_back(static_cast<std::int64_t>(cell.point_count));
      // Collinearity is derived from the two largest singular values only.
      collinearity.push_back(best_fit::collinearity(s[0], s[1]));
      // The third singular value is divided by the square root of the point count. For example, 4
      // points with s[2] = 0.2 give 0.1. The count is never 0 here, because each listed cell was
      // fitted from its points.
      rms.push_back(s[2] / std::sqrt(static_cast<double>(cell.point_count)));
    }
    // The cell records are freed once their values have been copied into the columns.
    field.cells = {};

    Dict arrays;
    arrays.set("cell_centres", array_from(std::move(centres), m, 2));
    arrays.set("attitudes", array_from(std::move(attitudes), m, 2));
    arrays.set("centroids", array_from(std::move(centroids), m, 3));
    arrays.set("singular_values", array_from(std::move(singular_values), m, 3));
    arrays.set("cells", array_from(std::move(cells), m, 2));
    arrays.set("point_counts", array_from(std::move(point_counts)));
    arrays.set("collinearity", array_from(std::move(collinearity)));
    arrays.set("rms_distance", array_from(std::move(rms)));

    Dict stats;
    stats.set("input_points", to_py_u64(field.input_points));
    stats.set("distinct_points", to_py_u64(field.distinct_points));
    stats.set("non_empty_cells", to_py_u64(field.non_empty_cells));
    stats.set("cells_fitted", to_py_u64(field.cells_fitted));
    stats.set("cells_too_few_points", to_py_u64(field.cells_too_few_points));
    stats.set("cells_collinear", to_py_u64(field.cells_collinear));
    stats.set("grid_rows", to_py_u64(field.grid_rows));
    stats.set("grid_columns", to_py_u64(field.grid_columns));
    stats.set("grid_x_min", to_py(field.grid_x_min));
    stats.set("grid_y_max", to_py(field.grid_y_max));
    stats.set("cell_size", to_py(field.cell_size));
    // The result is a 2-tuple of the arrays dict and the stats dict. This is the only return on
    // the success path that is not None.
    return tuple(arrays.take(), stats.take()).release();
  } catch (const std::bad_alloc&) {
    return memory_error("the cells of the best-fit planes of %zu points", n);
  }
}

// The order of this array is the order in which the functions are registered.
Method g_methods[] = {
    method<intersect_plane_grid>(kPlaneGrid, kPlaneGridDoc),
    method<intersect_mesh_grid>(kMeshGrid, kMeshGridDoc),
    method<best_fit_planes>(kBestFit, kBestFitDoc),
};

}  // namespace

// The span refers to the array above, which has static storage, so it stays valid for the life of
// the program.
std::span<Method> surface_methods() { return g_methods; }

}  // namespace vorel::py::kernels
