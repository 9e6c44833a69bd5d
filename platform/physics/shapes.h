#pragma once
/// World-space collision shapes and the geometric queries the physics world runs on them.
///
/// Every collider reduces to a convex core (a point, a segment or an oriented box) swollen by a
/// radius: a sphere is a point with a radius, a capsule a segment with a radius, a box a box
/// with radius 0. Queries work on cores and add the radii, so every pair of kinds shares one
/// code path.

#include <optional>

#include "platform/core/math.h"

namespace Engine::detail {

/// Axis-aligned box in world space (broad phase).
struct Aabb {
  Vector3 min{};
  Vector3 max{};

  /// True when the boxes overlap or touch after growing this one by `margin` on every side.
  bool Overlaps(const Aabb& other, float margin = 0) const {
    return min.x - margin <= other.max.x && other.min.x <= max.x + margin && min.y - margin <= other.max.y &&
           other.min.y <= max.y + margin && min.z - margin <= other.max.z && other.min.z <= max.z + margin;
  }
};

/// A convex core plus a radius, in world space. World units throughout.
struct WorldShape {
  enum class Kind { Point, Segment, Box };
  Kind kind = Kind::Point;
  /// Point: the point; segment: one end; box: the centre.
  Vector3 a{};
  /// Segment: the other end.
  Vector3 b{};
  /// Box: unit axes (the collider's rotated local x, y, z).
  Vector3 axis[3] = {Vector3::Right(), Vector3::Up(), Vector3::Forward()};
  /// Box: half the size along each axis.
  Vector3 half{};
  /// Rounding added around the core (sphere and capsule radius; 0 for boxes).
  float radius = 0;

  /// World bounds of the swollen shape.
  Aabb Bounds() const;
  /// The same shape moved by `delta`.
  void Translate(const Vector3& delta);
  /// Lowest world y of the swollen shape.
  float LowestY() const;
};

/// How two shapes stand to each other.
struct Separation {
  /// Gap between the swollen shapes: positive apart, 0 touching, negative the depth of
  /// penetration (moving `b` by `-distance` along `normal` separates them).
  float distance = 0;
  /// Unit direction from `a` towards `b`.
  Vector3 normal = Vector3::Up();
  /// A point between the two shapes where they meet (or come nearest).
  Vector3 point{};
};

/// Separation of two shapes (exact for every pair except box against box, where the gap of
/// separated boxes is the separating-axis lower bound; penetration is exact for all pairs).
Separation Separate(const WorldShape& a, const WorldShape& b);

/// Where a ray first enters a shape.
struct RayHit {
  float distance = 0;  ///< world units along the unit direction
  Vector3 normal{};    ///< outward unit surface normal at the hit
};

/// First entry of the ray `origin + t * direction` (direction of unit length) into the shape
/// for t in [0, maxDistance]. A ray that starts inside the shape does not hit it.
std::optional<RayHit> RayCast(const WorldShape& shape, const Vector3& origin, const Vector3& direction,
                              float maxDistance);

}  // namespace Engine::detail
