#pragma once
/// Colliders: the box, sphere and capsule shapes that take part in contacts and ray casts.

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/physics/shapes.h"

namespace Engine {

class Rigidbody;
class PhysicsWorld;

/// An axis-aligned box in world space (centre and half sizes).
struct Bounds {
  Vector3 center{};
  /// Half the size along each axis.
  Vector3 extents{};

  /// Full size along each axis.
  Vector3 Size() const { return extents * 2.0f; }
  Vector3 Min() const { return center - extents; }
  Vector3 Max() const { return center + extents; }
  /// True when `point` lies inside or on the box.
  bool Contains(const Vector3& point) const;
  /// True when the two boxes overlap or touch.
  bool Intersects(const Bounds& other) const;
};

/// Base of every collider. Several may sit on one object; the object's layer filters ray casts
/// and its tag is what contact handlers usually test. A collider takes part in the simulation
/// while it is enabled (Component::SetEnabled) on an object active in the hierarchy; disabling
/// it, or deactivating its object, ends its contacts without exit events.
///
/// A collider belongs to the nearest enabled Rigidbody on its own object or an ancestor
/// (AttachedRigidbody); without one it is static. Sizes are in the object's local units and
/// follow the object's world scale.
class Collider : public Component {
 public:
  /// A trigger reports overlaps (trigger enter/exit) and never blocks bodies.
  bool isTrigger = false;
  /// Shape centre in the object's local coordinates.
  Vector3 center{};

  /// The rigid body this collider moves with, or null for a static collider.
  Rigidbody* AttachedRigidbody() const;
  /// World-space bounds of the shape (as of now, not of the last physics step).
  Bounds GetBounds() const;
  /// The point of the shape nearest to `point` (the point itself when inside).
  Vector3 ClosestPoint(const Vector3& point) const;

  /// The shape in world space, as the physics world sees it now.
  virtual detail::WorldShape WorldShape() const = 0;

  void OnEnable() override;
  void OnDisable() override;

 private:
  friend class PhysicsWorld;
  PhysicsWorld* world_ = nullptr;  // set while registered
  std::size_t worldSlot_ = 0;      // index in the world's list while registered
  std::uint64_t serial_ = 0;       // first-registration order, for stable contact order
  int stepIndex_ = -1;             // index in the world's per-step snapshot
};

/// An oriented box collider.
class BoxCollider : public Collider {
 public:
  /// Edge lengths along the object's local axes, local units (1 x 1 x 1 by default).
  Vector3 size{1, 1, 1};

  detail::WorldShape WorldShape() const override;
};

/// A sphere collider; the radius follows the largest axis of the object's world scale.
class SphereCollider : public Collider {
 public:
  /// Local units (0.5 by default).
  float radius = 0.5f;

  detail::WorldShape WorldShape() const override;
};

/// A capsule collider: a cylinder with half-sphere caps along one local axis.
class CapsuleCollider : public Collider {
 public:
  /// Cap and cylinder radius, local units (0.5 by default).
  float radius = 0.5f;
  /// Total length including both caps, local units (2 by default); a height below twice the
  /// radius makes the capsule a sphere.
  float height = 2.0f;
  /// Axis the capsule runs along: 0 = local x, 1 = local y (default), 2 = local z.
  int direction = 1;

  detail::WorldShape WorldShape() const override;
};

}  // namespace Engine
