#pragma once
/// What contact handlers and ray casts learn: Collision, ContactPoint and RaycastHit.

#include <vector>

#include "platform/core/math.h"

namespace Engine {

class Collider;
class Rigidbody;
class GameObject;
class Transform;

/// One point where two colliders meet.
struct ContactPoint {
  /// World point between the two shapes.
  Vector3 point{};
  /// Unit direction from the other collider towards this one (the way this side is pushed).
  Vector3 normal{};
  /// Gap at the moment of contact: 0 touching, negative the depth of penetration (world units).
  float separation = 0;
  Collider* thisCollider = nullptr;
  Collider* otherCollider = nullptr;
};

/// A collision contact as seen by one side (OnCollisionEnter). Everything refers to the OTHER
/// side except `contacts[i].thisCollider`. The pointers are valid during the handler call.
struct Collision {
  /// The other side's collider.
  Collider* collider = nullptr;
  /// The other side's rigid body, or null for a static collider.
  Rigidbody* rigidbody = nullptr;
  /// The other side's body object when it has a body, otherwise its collider's object.
  GameObject* gameObject = nullptr;
  /// Transform of `gameObject`.
  Transform* transform = nullptr;
  /// Velocity of the other side minus this side's velocity when they met, metres per second.
  Vector3 relativeVelocity{};
  /// Where they meet (one point per collider pair).
  std::vector<ContactPoint> contacts;
};

/// The nearest hit of a ray cast.
struct RaycastHit {
  /// World point where the ray enters the collider.
  Vector3 point{};
  /// Outward unit surface normal at `point`.
  Vector3 normal{};
  /// World units from the ray origin to `point`.
  float distance = 0;
  /// The collider hit. A frame never frees colliders before its end, so the pointer is good
  /// at least until the end of the frame in which the cast ran.
  Collider* collider = nullptr;

  /// The collider's rigid body, or null.
  Rigidbody* GetRigidbody() const;
  /// The hit collider's transform (its body's when it has one), or null when nothing was hit.
  Transform* GetTransform() const;
};

}  // namespace Engine
