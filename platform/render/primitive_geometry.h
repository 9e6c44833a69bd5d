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

/// How finely a round mesh (sphere, capsule, cylinder) follows its curve: Full has 12 segments
/// around and 4 rings per half sphere, Low 8 and 2, Tiny 6 and 1, for objects whose curve is a
/// few pixels across on screen, where the outlines differ by under a pixel. Flat meshes are the
/// same at every level.
enum class MeshDetail { Full, Low, Tiny };
inline constexpr int kMeshDetailCount = 3;

/// The geometry of `mesh`, built fresh on each call (the renderer builds each once).
MeshData BuildPrimitive(PrimitiveMesh mesh, MeshDetail detail = MeshDetail::Full);

/// True for the meshes whose detail level changes their geometry.
inline bool IsRoundMesh(PrimitiveMesh mesh) {
  return mesh == PrimitiveMesh::Sphere || mesh == PrimitiveMesh::Capsule || mesh == PrimitiveMesh::Cylinder;
}

/// Number of PrimitiveMesh values.
inline constexpr int kPrimitiveMeshCount = static_cast<int>(PrimitiveMesh::Quad) + 1;

}  // namespace Engine
