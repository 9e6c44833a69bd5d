#pragma once
/// Vertices and triangles of the built-in primitive meshes (see PrimitiveMesh for their sizes).

#include <cstdint>
#include <vector>

#include "platform/core/math.h"
#include "platform/render/mesh_renderer.h"

namespace Engine {

/// One mesh vertex: object-space position and unit normal.
struct MeshVertex {
  Vector3 position;
  Vector3 normal;
};

/// A triangle mesh: three indices per triangle into `vertices`, ordered so that
/// Cross(b - a, c - a) points out of the mesh.
struct MeshData {
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
};

/// The geometry of `mesh`, built fresh on each call (the renderer builds each once).
MeshData BuildPrimitive(PrimitiveMesh mesh);

/// Number of PrimitiveMesh values.
inline constexpr int kPrimitiveMeshCount = static_cast<int>(PrimitiveMesh::Quad) + 1;

}  // namespace Engine
