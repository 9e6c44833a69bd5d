/*
 * Generates the primitive meshes by appending pieces to one MeshData: flat quads, surfaces
 * revolved around the y axis, and discs. Each piece takes the current vertex count as its index
 * base, so pieces can follow one another in any order. Round meshes start as a profile of rings
 * from bottom to top, which AddRevolved joins into bands. Pieces share no vertices, which keeps
 * the normals separate where they meet at a sharp edge.
 */
#include "platform/render/primitive_geometry.h"

#include <cmath>

namespace Engine {

namespace {

/// Segments around the y axis of round meshes, and rings of a sphere's half: few, since a
/// software renderer's cost grows with the vertices of every instance.
struct Detail {
  int segments = 12;
  int halfRings = 4;
};

Detail DetailOf(MeshDetail detail) {
  switch (detail) {
    case MeshDetail::Low:
      return {8, 2};
    case MeshDetail::Tiny:
      return {6, 1};
    case MeshDetail::Full:
      // Full, like a value outside the enum, ends at the return below, which repeats the defaults
      // of Detail.
      break;
  }
  return {12, 4};
}

// `u` and `v` are half edges, so the face spans twice their length. Cross(v, u) must point along
// `normal`: the winding comes from their order alone, and swapping them turns the face inside out.
void AddQuadFace(MeshData& d, Vector3 center, Vector3 u, Vector3 v, Vector3 normal) {
  const auto base = static_cast<std::uint32_t>(d.vertices.size());
  for (Vector3 p : {center - u - v, center + u - v, center + u + v, center - u + v}) d.vertices.push_back({p, normal});
  d.indices.insert(d.indices.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
}

// Angle 0 lies on +x and grows towards +z; the winding in AddRevolved and AddDisc depends on that
// direction.
Vector3 Around(int segment, int segments, float radius, float y) {
  const float a = 2 * Mathf::PI * static_cast<float>(segment) / static_cast<float>(segments);
  return {radius * std::cos(a), y, radius * std::sin(a)};
}

/// A ring-by-ring surface of revolution: `profile` gives (radius, y, normal radius, normal y)
/// from bottom to top.
struct ProfilePoint {
  float radius, y, nr, ny;
};
// Each ring has segments + 1 vertices, the last repeating the first, so a + 1 needs no
// wrap-around. The profile must rise in y, or the triangles face inwards.
void AddRevolved(MeshData& d, const std::vector<ProfilePoint>& profile, int segments) {
  const auto base = static_cast<std::uint32_t>(d.vertices.size());
  for (const ProfilePoint& p : profile)
    for (int s = 0; s <= segments; ++s) {
      const Vector3 pos = Around(s, segments, p.radius, p.y);
      const Vector3 n = Around(s, segments, p.nr, p.ny);
      d.vertices.push_back({pos, n.Normalized()});
    }
  const auto row = static_cast<std::uint32_t>(segments + 1);
  for (std::uint32_t r = 0; r + 1 < profile.size(); ++r)
    for (std::uint32_t s = 0; s < static_cast<std::uint32_t>(segments); ++s) {
      const std::uint32_t a = base + r * row + s, b = a + row;
      d.indices.insert(d.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
    }
}

void AddDisc(MeshData& d, float y, float radius, bool up, int segments) {
  const auto center = static_cast<std::uint32_t>(d.vertices.size());
  const Vector3 n{0, up ? 1.0f : -1.0f, 0};
  d.vertices.push_back({{0, y, 0}, n});
  for (int s = 0; s <= segments; ++s) d.vertices.push_back({Around(s, segments, radius, y), n});
  for (std::uint32_t s = 0; s < static_cast<std::uint32_t>(segments); ++s) {
    // Seen from above and from below the rim runs in opposite senses, so the two sides need
    // opposite index orders.
    if (up)
      d.indices.insert(d.indices.end(), {center, center + 2 + s, center + 1 + s});
    else
      d.indices.insert(d.indices.end(), {center, center + 1 + s, center + 2 + s});
  }
}

/// Rings of a hemisphere of `radius` centred at `cy`, from its pole (top or bottom) to its rim.
std::vector<ProfilePoint> HemisphereRings(float radius, float cy, bool top, int halfRings) {
  std::vector<ProfilePoint> rings;
  for (int i = 0; i <= halfRings; ++i) {
    // Angle from the equator: bottom hemisphere from -90° up to 0, top from 0 up to 90°.
    const float t = static_cast<float>(i) / static_cast<float>(halfRings);
    // With 4 half rings the bottom runs -90°, -67.5°, -45°, -22.5°, 0° and the top 0° up to 90°.
    // Both therefore rise in y, as AddRevolved needs.
    const float a = (top ? t : t - 1.0f) * Mathf::PI * 0.5f;
    const float nr = std::cos(a), ny = std::sin(a);
    rings.push_back({radius * nr, cy + radius * ny, nr, ny});
  }
  return rings;
}

}  // namespace

MeshData BuildPrimitive(PrimitiveMesh mesh, MeshDetail detail) {
  const Detail k = DetailOf(detail);
  MeshData d;
  switch (mesh) {
    case PrimitiveMesh::Box: {
      const float h = 0.5f;
      const Vector3 X{h, 0, 0}, Y{0, h, 0}, Z{0, 0, h};
      AddQuadFace(d, X, Z, Y, Vector3::Right());
      AddQuadFace(d, X * -1.0f, Y, Z, Vector3::Left());
      AddQuadFace(d, Y, X, Z, Vector3::Up());
      AddQuadFace(d, Y * -1.0f, Z, X, Vector3::Down());
      AddQuadFace(d, Z, Y, X, Vector3::Forward());
      AddQuadFace(d, Z * -1.0f, X, Y, Vector3::Back());
      break;
    }
    case PrimitiveMesh::Sphere: {
      auto rings = HemisphereRings(0.5f, 0, false, k.halfRings);
      auto top = HemisphereRings(0.5f, 0, true, k.halfRings);
      // Both halves contain the equator at y = 0; skipping the second copy avoids a band of zero
      // height. At full detail this leaves 5 + 4 = 9 rings.
      rings.insert(rings.end(), top.begin() + 1, top.end());
      AddRevolved(d, rings, k.segments);
      break;
    }
    case PrimitiveMesh::Cylinder:
      AddRevolved(d, {{0.5f, -1, 1, 0}, {0.5f, 1, 1, 0}}, k.segments);
      AddDisc(d, 1, 0.5f, true, k.segments);
      AddDisc(d, -1, 0.5f, false, k.segments);
      break;
    case PrimitiveMesh::Capsule: {
      auto rings = HemisphereRings(0.5f, -0.5f, false, k.halfRings);
      auto top = HemisphereRings(0.5f, 0.5f, true, k.halfRings);
      // Here both rims stay, at y = -0.5 and 0.5: the band between them is the straight side of
      // the capsule.
      rings.insert(rings.end(), top.begin(), top.end());
      AddRevolved(d, rings, k.segments);
      break;
    }
    case PrimitiveMesh::Plane:
      AddQuadFace(d, Vector3::Zero(), {5, 0, 0}, {0, 0, 5}, Vector3::Up());
      break;
    case PrimitiveMesh::Quad:
      AddQuadFace(d, Vector3::Zero(), {0.5f, 0, 0}, {0, 0.5f, 0}, Vector3::Back());
      break;
  }
  return d;
}

}  // namespace Engine
