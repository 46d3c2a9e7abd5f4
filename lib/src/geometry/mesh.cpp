/*
 * Checks every face index against the vertex count, builds the mesh only when all pass, and words
 * the error for the first index that fails.
 */
#include "geometry/mesh.h"

#include <utility>

namespace vorel::geometry {

std::string MeshError::message() const {
  return "vertex index " + std::to_string(index) + " is out of range for a mesh of " +
         std::to_string(vertex_count) + " vertices";
}

support::Expected<TriangleMesh, MeshError> TriangleMesh::make(std::vector<Point<3>> vertices,
                                                              std::vector<Face> faces) {
  const auto count = static_cast<std::uint64_t>(vertices.size());
  for (const Face& face : faces) {
    for (const std::uint64_t index : face) {
      // Returns at the first failure: with 3 vertices, face (0, 3, 5) is refused for index 3, and
      // 5 is never checked.
      if (index >= count) return support::unexpected(MeshError{index, count});
    }
  }
  return TriangleMesh(std::move(vertices), std::move(faces));
}

}  // namespace vorel::geometry
