/*
 * Builds the world-space shapes of box, sphere and capsule colliders and answers bounds and
 * nearest-point queries from them. Shapes are worked out from the current transform at each call,
 * so a moved or rescaled object needs no update here. Enabling a collider registers it with the
 * physics world, and disabling takes it out.
 */
#include "platform/physics/collider.h"

#include <algorithm>
#include <cmath>

#include "platform/core/game_object.h"
#include "platform/core/runtime.h"
#include "platform/physics/physics_world.h"
#include "platform/physics/rigidbody.h"

namespace Engine {
namespace {

float MaxAbs(float a, float b) { return std::max(std::fabs(a), std::fabs(b)); }

const Vector3 kUnitAxes[3] = {Vector3::Right(), Vector3::Up(), Vector3::Forward()};

}  // namespace

bool Bounds::Contains(const Vector3& point) const {
  const Vector3 lo = Min();
  const Vector3 hi = Max();
  return point.x >= lo.x && point.x <= hi.x && point.y >= lo.y && point.y <= hi.y && point.z >= lo.z && point.z <= hi.z;
}

bool Bounds::Intersects(const Bounds& other) const {
  return detail::Aabb{Min(), Max()}.Overlaps(detail::Aabb{other.Min(), other.Max()});
}

Rigidbody* Collider::AttachedRigidbody() const {
  // Climbs from the collider's own object, so the nearest body wins; one that is not simulated is
  // passed over and the search goes on upwards.
  for (const Transform* t = &GetTransform(); t; t = t->Parent())
    for (const auto& component : t->GetGameObject().Components())
      if (auto* body = dynamic_cast<Rigidbody*>(component.get()); body && body->IsSimulated()) return body;
  return nullptr;
}

Bounds Collider::GetBounds() const {
  const detail::Aabb box = WorldShape().Bounds();
  return {(box.min + box.max) * 0.5f, (box.max - box.min) * 0.5f};
}

Vector3 Collider::ClosestPoint(const Vector3& point) const {
  detail::WorldShape probe;
  probe.a = point;
  const detail::Separation s = detail::Separate(probe, WorldShape());
  // A distance of zero or less means the point touches the shape or lies inside it.
  return s.distance <= 0 ? point : point + s.normal * s.distance;
}

void Collider::OnEnable() { GetRuntime().GetService<PhysicsWorld>().Register(*this); }

void Collider::OnDisable() {
  // Null while unregistered, so there is then nothing to undo.
  if (world_) world_->Unregister(*this);
}

detail::WorldShape BoxCollider::WorldShape() const {
  const Transform& t = GetTransform();
  const Quaternion rotation = t.Rotation();
  const Vector3 scale = t.LossyScale();
  detail::WorldShape s;
  s.kind = detail::WorldShape::Kind::Box;
  s.a = t.TransformPoint(center);
  for (int i = 0; i < 3; ++i) {
    s.axis[i] = rotation * kUnitAxes[i];
    // A mirrored (negative) scale must not give a negative half size: size 2 at scale -3 gives 3.
    s.half[i] = std::fabs(size[i] * scale[i]) * 0.5f;
  }
  return s;
}

detail::WorldShape SphereCollider::WorldShape() const {
  const Transform& t = GetTransform();
  const Vector3 scale = t.LossyScale();
  detail::WorldShape s;
  s.kind = detail::WorldShape::Kind::Point;
  s.a = t.TransformPoint(center);
  s.radius = std::fabs(radius) * std::max(MaxAbs(scale.x, scale.y), std::fabs(scale.z));
  return s;
}

detail::WorldShape CapsuleCollider::WorldShape() const {
  const Transform& t = GetTransform();
  const Vector3 scale = t.LossyScale();
  // Keeps the axis lookups in range: a direction of 5 counts as 2.
  const int along = std::clamp(direction, 0, 2);
  const float across = MaxAbs(scale[(along + 1) % 3], scale[(along + 2) % 3]);
  detail::WorldShape s;
  s.kind = detail::WorldShape::Kind::Segment;
  s.radius = std::fabs(radius) * across;
  // Half the distance between the cap centres: height 2 and radius 0.5 at scale 1 give 1 - 0.5 =
  // 0.5.
  const float halfCore = std::max(0.0f, std::fabs(height * scale[along]) * 0.5f - s.radius);
  const Vector3 middle = t.TransformPoint(center);
  const Vector3 axis = t.Rotation() * kUnitAxes[along];
  s.a = middle - axis * halfCore;
  s.b = middle + axis * halfCore;
  return s;
}

}  // namespace Engine
