#include "raster/mesh_intersection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "test_support.h"

namespace vorel::raster::mesh_intersection {
namespace {

using geometry::Point;
using geometry::TriangleMesh;
using vorel::test_support::kInf;
using vorel::test_support::kNaN;

// North-up: with R rows, node (i, j) stands at x = j + 0.5, y = R - i - 0.5.
ElevationGrid grid_of(const std::vector<std::vector<double>>& rows) {
  ElevationGrid grid;
  grid.rows = rows.size();
  grid.columns = rows.empty() ? 0 : rows[0].size();
  grid.geotransform = {0, 1, 0, static_cast<double>(grid.rows), 0, -1};
  for (const auto& row : rows)
    grid.elevations.insert(grid.elevations.end(), row.begin(), row.end());
  return grid;
}
const std::vector<std::vector<double>> kFlat2x2 = {{10, 10}, {10, 10}};

MeshGridIntersection run(const ElevationGrid& grid, std::vector<Point<3>> face,
                         std::optional<double> nodata = std::nullopt) {
  const auto mesh = TriangleMesh::make(std::move(face), {{0, 1, 2}});
  return intersect_mesh_grid(*mesh, grid, nodata);
}

struct Counters {
  std::uint64_t mesh, degenerate, outside, pairs, coplanar, duplicate;
  friend bool operator==(const Counters&, const Counters&) = default;
};
Counters counters(const MeshGridIntersection& r) {
  return {r.mesh_triangles,
          r.degenerate_mesh_triangles,
          r.mesh_triangles_outside_grid,
          r.dem_triangle_pairs,
          r.coplanar_sides,
          r.duplicate_crossings};
}
std::vector<Point<3>> points_of(const MeshGridIntersection& r) {
  std::vector<Point<3>> out;
  for (std::size_t k = 0; k < r.size(); ++k) out.push_back({r.at(k).x, r.at(k).y, r.at(k).z});
  return out;
}

const std::vector<Point<3>> kAcrossTheCell = {{1, 1.5, 10}, {1, 1, 10}, {1, 0.5, 10}};

TEST(IntersectMeshGrid, VerticalFace) {
  const MeshGridIntersection r =
      run(grid_of(kFlat2x2), {{1, -10, -100}, {1, 10, -100}, {1, 0, 100}});
  EXPECT_EQ(points_of(r), kAcrossTheCell);  // node 0-1, the diagonal, node 3-2
  for (std::size_t k = 0; k < r.size(); ++k) {
    EXPECT_EQ(r.at(k).dip_dir, 90.0);
    EXPECT_EQ(r.at(k).dip_angle, 90.0);
    EXPECT_EQ(r.at(k).triangle, 0u);
  }
  EXPECT_EQ(counters(r), (Counters{1, 0, 0, 2, 0, 1}));  // the diagonal is met again in T1
}

TEST(IntersectMeshGrid, AttitudeDoesNotDependOnWinding) {
  for (const bool swapped : {false, true}) {
    std::vector<Point<3>> face = {{0, -10, 11}, {0, 10, 11}, {2, 0, 9}};
    if (swapped) std::swap(face[1], face[2]);
    const MeshGridIntersection r = run(grid_of(kFlat2x2), face);
    EXPECT_EQ(points_of(r), kAcrossTheCell);
    for (std::size_t k = 0; k < r.size(); ++k) {
      EXPECT_NEAR(r.at(k).dip_dir, 90.0, 1e-12);
      EXPECT_NEAR(r.at(k).dip_angle, 45.0, 1e-12);
    }
  }
}

TEST(IntersectMeshGrid, HorizontalFaceTakesItsDipDirectionFromItsWinding) {
  const ElevationGrid step = grid_of({{9, 11}, {9, 11}});
  const MeshGridIntersection ccw = run(step, {{-10, -10, 10}, {10, -10, 10}, {0, 10, 10}});
  EXPECT_EQ(points_of(ccw), kAcrossTheCell);
  EXPECT_EQ(ccw.at(0).dip_dir, 0.0);
  EXPECT_EQ(ccw.at(0).dip_angle, 0.0);
  const MeshGridIntersection cw = run(step, {{-10, -10, 10}, {0, 10, 10}, {10, -10, 10}});
  EXPECT_EQ(points_of(cw), kAcrossTheCell);
  EXPECT_EQ(cw.at(0).dip_dir, 180.0);
  EXPECT_EQ(cw.at(0).dip_angle, 0.0);
}

TEST(IntersectMeshGrid, FacesTouchingOrMissingTheElevationRange) {
  // Its highest vertex touches the DEM's range: examined, but its only point at 10 is C.
  const MeshGridIntersection touching =
      run(grid_of(kFlat2x2), {{1, -10, -100}, {1, 10, -100}, {1, 0, 10}});
  EXPECT_EQ(touching.size(), 0u);
  EXPECT_EQ(touching.mesh_triangles_outside_grid, 0u);
  EXPECT_EQ(touching.dem_triangle_pairs, 2u);
  const MeshGridIntersection above =
      run(grid_of(kFlat2x2), {{1, -10, 10.5}, {1, 10, 10.5}, {1, 0, 100}});
  EXPECT_EQ(counters(above), (Counters{1, 0, 1, 0, 0, 0}));
  // East of the node centres.
  const MeshGridIntersection east =
      run(grid_of(kFlat2x2), {{1.6, -10, 0}, {1.6, 10, 0}, {3, 0, 20}});
  EXPECT_EQ(counters(east), (Counters{1, 0, 1, 0, 0, 0}));
}

TEST(IntersectMeshGrid, DegenerateFaces) {
  const ElevationGrid grid = grid_of(kFlat2x2);
  for (const auto& face : std::vector<std::vector<Point<3>>>{
           {{1, 1, 0}, {1, 1, 0}, {0, 0, 20}},          // two equal vertices
           {{0, 0, 0}, {1, 1, 10}, {2, 2, 20}},         // on a line
           {{0, 0, 0}, {1e-10, 0, 0}, {0, 1e-10, 20}},  // a side shorter than 1e-9
       }) {
    EXPECT_EQ(counters(run(grid, face)), (Counters{1, 1, 0, 0, 0, 0}));
  }
  // A NaN coordinate is never degenerate; in the first vertex it makes the face outside.
  EXPECT_EQ(counters(run(grid, {{kNaN, 0, 0}, {1, 1, 10}, {0, 2, 20}})),
            (Counters{1, 0, 1, 0, 0, 0}));
  // A face with a NaN or infinite coordinate anywhere can cross no DEM side: it visits no cell,
  // so it adds no pairs and no duplicates (its distances, all NaN, would look like crossings of
  // every side). A NaN makes it outside; an infinity, outside or degenerate.
  for (const double bad : {kNaN, kInf, -kInf}) {
    for (int v = 0; v < 3; ++v) {
      for (int c = 0; c < 3; ++c) {
        std::vector<Point<3>> face = {{1, -10, -100}, {1, 10, -100}, {1, 0, 100}};
        face[v][c] = bad;
        const MeshGridIntersection r = run(grid, face);
        SCOPED_TRACE(testing::Message() << bad << " in coordinate " << c << " of vertex " << v);
        EXPECT_EQ(r.size(), 0u);
        EXPECT_EQ(r.dem_triangle_pairs, 0u);
        EXPECT_EQ(r.duplicate_crossings, 0u);
        EXPECT_EQ(r.degenerate_mesh_triangles + r.mesh_triangles_outside_grid, 1u);
        if (std::isnan(bad)) {
          EXPECT_EQ(r.mesh_triangles_outside_grid, 1u);
        }
      }
    }
  }
}

TEST(IntersectMeshGrid, CoplanarSidesAreCountedEveryTimeTheyAreMet) {
  const MeshGridIntersection r =
      run(grid_of(kFlat2x2), {{-10, -10, 10}, {10, -10, 10}, {0, 10, 10}});
  EXPECT_EQ(r.size(), 0u);
  EXPECT_EQ(counters(r), (Counters{1, 0, 0, 2, 6, 0}));
}

TEST(IntersectMeshGrid, NodeOnThePlaneIsReportedOncePerSideLeadingDown) {
  // The centre node (1.5, 1.5) lies on the face; its six sides (four along the axes, the
  // diagonals of cells (0, 1) and (1, 0)) lead to nodes below.
  const ElevationGrid grid = grid_of({{9, 9, 9}, {9, 10, 9}, {9, 9, 9}});
  const MeshGridIntersection r = run(grid, {{-10, -10, 10}, {10, -10, 10}, {0, 20, 10}});
  ASSERT_EQ(r.size(), 6u);
  for (const Point<3>& p : points_of(r)) EXPECT_EQ(p, (Point<3>{1.5, 1.5, 10}));
  EXPECT_EQ(r.duplicate_crossings, 6u);  // each of the six sides belongs to two DEM triangles
}

TEST(IntersectMeshGrid, SidesSharedAcrossRowsAndColumnsAreMetOnce) {
  const ElevationGrid grid = grid_of({{10, 10, 10}, {10, 10, 10}, {10, 10, 10}});
  // The plane x = 1.2 crosses the cells of column 0; the side between their rows is shared.
  const MeshGridIntersection down = run(grid, {{1.2, -10, -100}, {1.2, 10, -100}, {1.2, 0, 100}});
  const std::vector<Point<3>> expected = {
      {1.2, 2.5, 10}, {1.2, 2.2, 10}, {1.2, 1.5, 10}, {1.2, 1.2, 10}, {1.2, 0.5, 10}};
  ASSERT_EQ(down.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(points_of(down)[k][c], expected[k][c], 1e-15);
  }
  EXPECT_EQ(counters(down), (Counters{1, 0, 0, 8, 0, 3}));
  // The plane y = 1.3 crosses the cells of row 1; the side between their columns is shared.
  const MeshGridIntersection across = run(grid, {{-10, 1.3, -100}, {10, 1.3, -100}, {0, 1.3, 100}});
  EXPECT_EQ(across.size(), 5u);
  EXPECT_EQ(counters(across), (Counters{1, 0, 0, 8, 0, 3}));
}

TEST(IntersectMeshGrid, ZeroDeterminantVisitsEveryCell) {
  ElevationGrid grid = grid_of({{9, 11, 9}, {9, 11, 9}, {9, 11, 9}});
  grid.geotransform = {0, 1, 0, 0, 0, 0};  // every node at y = 0
  const MeshGridIntersection r = run(grid, {{0.9, -10, -100}, {0.9, 10, -100}, {0.9, 0, 100}});
  EXPECT_EQ(r.dem_triangle_pairs, 8u);
  EXPECT_EQ(r.mesh_triangles_outside_grid, 0u);
}

TEST(IntersectMeshGrid, NothingToIntersect) {
  const std::vector<Point<3>> face = {{1, -10, -100}, {1, 10, -100}, {1, 0, 100}};
  for (const auto& rows :
       std::vector<std::vector<std::vector<double>>>{{{-9999, -9999}, {-9999, -9999}},
                                                     {{kNaN, kNaN}, {kNaN, kNaN}},
                                                     {{10, 10, 10, 10, 10}}}) {
    const MeshGridIntersection r = run(grid_of(rows), face, -9999.0);
    EXPECT_EQ(r.size(), 0u);
    EXPECT_EQ(counters(r), (Counters{0, 0, 0, 0, 0, 0}));
  }
  const auto empty = TriangleMesh::make({}, {});
  EXPECT_EQ(counters(intersect_mesh_grid(*empty, grid_of(kFlat2x2), {})),
            (Counters{0, 0, 0, 0, 0, 0}));
}

TEST(IntersectMeshGrid, CrossingsComeInFaceOrder) {
  const auto mesh = TriangleMesh::make({{1, -10, -100},
                                        {1, 10, -100},
                                        {1, 0, 100},
                                        {0.8, -10, -100},
                                        {0.8, 10, -100},
                                        {0.8, 0, 100}},
                                       {{3, 4, 5}, {0, 1, 2}});
  const MeshGridIntersection r = intersect_mesh_grid(*mesh, grid_of(kFlat2x2), {});
  ASSERT_EQ(r.size(), 6u);
  for (std::size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(r.at(k).triangle, k < 3 ? 0u : 1u);
    EXPECT_NEAR(r.at(k).x, k < 3 ? 0.8 : 1.0, 1e-15);
  }
}

}  // namespace
}  // namespace vorel::raster::mesh_intersection
