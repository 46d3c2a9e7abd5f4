// Surfaces against a DEM and best-fit planes of point clouds.
#include <array>
#include <optional>

#include "call.h"
#include "kernels/kernels.h"
#include "placeholder.h"
#include "results.h"

namespace vorel::py::kernels {
namespace {

constexpr Param kPlaneGridParams[] = {{"dem"},          {"geotransform"},   {"src_pt"},
                                      {"dip_dir_degr"}, {"dip_angle_degr"}, {"nodata", Default::none()}};
constexpr Signature kPlaneGrid{"intersect_plane_grid", kPlaneGridParams};
constexpr const char* kPlaneGridDoc =
    "intersect_plane_grid(dem, geotransform, src_pt, dip_dir_degr, dip_angle_degr, "
    "nodata=None)\n--\n\n"
    "The trace of an unbounded plane on a DEM, by marching squares.\n\n"
    "dem is a C-contiguous (rows, columns) float64 array of elevations whose nodes stand at\n"
    "the pixel centres of the six-element GDAL geotransform; src_pt is a point (x, y, z) on\n"
    "the plane and the plane's attitude is its dip direction and dip in degrees. Nodes equal\n"
    "to nodata, and NaN nodes, remove the cells around them. Returns (points, segments): an\n"
    "(N, 3) float64 array of chord vertices and an (M, 2) int64 array of the vertex indices\n"
    "of each chord, one chord per crossed cell (two in a saddle cell).";

PyObject* intersect_plane_grid(PyObject* args, PyObject* kwargs) {
  Args a(kPlaneGrid);
  ArrayF64 dem;
  std::array<double, 6> geotransform;
  std::array<double, 3> src_pt;
  double dip_dir = 0.0, dip = 0.0;
  std::optional<double> nodata;
  if (!a.match(args, kwargs) || !a.array_f64(0, 2, dem) || !a.fixed_f64(1, geotransform) ||
      !a.fixed_f64(2, src_pt) || !a.f64(3, dip_dir) || !a.f64(4, dip) ||
      !a.optional_f64(5, nodata)) {
    return nullptr;
  }
  return not_implemented("intersect_plane_grid");
}

constexpr Param kMeshGridParams[] = {
    {"dem"}, {"geotransform"}, {"vertices"}, {"faces"}, {"nodata", Default::none()}};
constexpr Signature kMeshGrid{"intersect_mesh_grid", kMeshGridParams};
constexpr const char* kMeshGridDoc =
    "intersect_mesh_grid(dem, geotransform, vertices, faces, nodata=None)\n--\n\n"
    "The crossings of a triangle mesh with a DEM, each with the attitude of its face.\n\n"
    "dem, geotransform and nodata are as for intersect_plane_grid; vertices is a (V, 3)\n"
    "float64 array of (x, y, z) and faces a (F, 3) int64 array of vertex indices. Every DEM\n"
    "cell near a face is split into two triangles, and every side of them that the face's\n"
    "plane crosses within the face gives a point. Returns (points, attitudes, mesh_triangles,\n"
    "stats): the (N, 3) crossings, their (N, 2) dip direction and dip, the (N,) index of the\n"
    "producing face, and a dict of six counters.";

PyObject* intersect_mesh_grid(PyObject* args, PyObject* kwargs) {
  Args a(kMeshGrid);
  ArrayF64 dem, vertices;
  ArrayI64 faces;
  std::array<double, 6> geotransform;
  std::optional<double> nodata;
  if (!a.match(args, kwargs) || !a.array_f64(0, 2, dem) || !a.fixed_f64(1, geotransform) ||
      !a.array_f64(2, 2, vertices) || !a.array_i64(3, 2, faces) || !a.optional_f64(4, nodata)) {
    return nullptr;
  }
  return not_implemented("intersect_mesh_grid");
}

constexpr Param kBestFitParams[] = {
    {"points"}, {"cell_size"}, {"coincidence_distance", 0.1}, {"max_collinearity", 3.0}};
constexpr Signature kBestFit{"best_fit_planes", kBestFitParams};
constexpr const char* kBestFitDoc =
    "best_fit_planes(points, cell_size, coincidence_distance=0.1, max_collinearity=...)\n--\n\n"
    "Best-fit planes of a point cloud, cell by cell of a north-up grid.\n\n"
    "points is an (N, 3) float64 array of (x East, y North, z Up). Points closer than\n"
    "coincidence_distance to an earlier kept point are dropped; the rest are binned into\n"
    "square cells of side cell_size, and a plane is fitted in every cell by total least\n"
    "squares. Cells whose points lie too nearly along a line (collinearity above\n"
    "max_collinearity, default 3.0) are set aside. Returns None when there are no points,\n"
    "otherwise (field, stats): a dict of eight aligned arrays, one row per kept cell, and a\n"
    "dict of counts and the grid's geometry.";

PyObject* best_fit_planes(PyObject* args, PyObject* kwargs) {
  Args a(kBestFit);
  ArrayF64 points;
  double cell_size = 0.0, coincidence = 0.0, collinearity = 0.0;
  if (!a.match(args, kwargs) || !a.array_f64(0, 2, points) || !a.f64(1, cell_size) ||
      !a.f64(2, coincidence) || !a.f64(3, collinearity)) {
    return nullptr;
  }
  return not_implemented("best_fit_planes");
}

}  // namespace

PyMethodDef intersect_plane_grid_def = method<intersect_plane_grid>("intersect_plane_grid", kPlaneGridDoc);
PyMethodDef intersect_mesh_grid_def = method<intersect_mesh_grid>("intersect_mesh_grid", kMeshGridDoc);
PyMethodDef best_fit_planes_def = method<best_fit_planes>("best_fit_planes", kBestFitDoc);

}  // namespace vorel::py::kernels
