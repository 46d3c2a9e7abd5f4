/*
 * Tests TriangleMesh::make: it accepts faces with repeated indices, refuses faces by reporting the
 * first out-of-range index (7 before 3 in {0, 7, 3}) with the vertex count and a message, and
 * accepts any vertices when there are no faces.
 */
#include "geometry/mesh.h"

#include <gtest/gtest.h>

namespace vorel::geometry {
namespace {

TEST(TriangleMesh, RefusesTheFirstIndexOutOfRange) {
  const std::vector<Point<3>> three = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  ASSERT_TRUE(TriangleMesh::make(three, {{0, 1, 2}, {2, 2, 0}}));  // repeats are accepted

  const auto refused = TriangleMesh::make(three, {{0, 1, 2}, {0, 7, 3}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().index, 7u);
  EXPECT_EQ(refused.error().vertex_count, 3u);
  EXPECT_EQ(refused.error().message(), "vertex index 7 is out of range for a mesh of 3 vertices");

  // The largest 64-bit index is printed in full; with no vertices, every index is out of range.
  const auto huge = TriangleMesh::make({}, {{18446744073709551615ull, 0, 0}});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(),
            "vertex index 18446744073709551615 is out of range for a mesh of 0 vertices");
}

TEST(TriangleMesh, WithoutFacesAnythingGoes) {
  EXPECT_TRUE(TriangleMesh::make({}, {}));
  const auto mesh = TriangleMesh::make({{1, 2, 3}}, {});
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->vertices().size(), 1u);
  EXPECT_TRUE(mesh->faces().empty());
}

}  // namespace
}  // namespace vorel::geometry
