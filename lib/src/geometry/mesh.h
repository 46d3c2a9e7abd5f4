// Triangulated surfaces: vertices in map coordinates and faces as triples of vertex indices.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/point.h"
#include "support/expected.h"

namespace vorel::geometry {

// A face index that names no vertex.
struct MeshError {
  std::uint64_t index;         // the offending index value
  std::uint64_t vertex_count;  // the mesh's number of vertices

  // "vertex index {} is out of range for a mesh of {} vertices"
  std::string message() const;
};

using Face = std::array<std::uint64_t, 3>;

// Every index of every face is below the vertex count; nothing else is required (repeated
// indices, unused vertices, zero-area faces and either winding are accepted).
class TriangleMesh {
 public:
  // Takes both arrays; refuses the first face index, in face order and within a face in
  // order, that is not below the vertex count. Without faces any vertex array is accepted.
  static support::Expected<TriangleMesh, MeshError> make(std::vector<Point<3>> vertices,
                                                         std::vector<Face> faces);

  const std::vector<Point<3>>& vertices() const noexcept { return vertices_; }
  const std::vector<Face>& faces() const noexcept { return faces_; }

 private:
  TriangleMesh(std::vector<Point<3>> vertices, std::vector<Face> faces)
      : vertices_(std::move(vertices)), faces_(std::move(faces)) {}

  std::vector<Point<3>> vertices_;
  std::vector<Face> faces_;
};

}  // namespace vorel::geometry
