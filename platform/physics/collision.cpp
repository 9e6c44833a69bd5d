/*
 * Looks up the body and transform behind a ray hit when asked, so a body enabled or disabled since
 * the cast can change the answer.
 */
#include "platform/physics/collision.h"

#include "platform/core/game_object.h"
#include "platform/physics/collider.h"
#include "platform/physics/rigidbody.h"

namespace Engine {

Rigidbody* RaycastHit::GetRigidbody() const { return collider ? collider->AttachedRigidbody() : nullptr; }

Transform* RaycastHit::GetTransform() const {
  if (!collider) return nullptr;
  if (auto* body = collider->AttachedRigidbody()) return &body->GetTransform();
  return &collider->GetTransform();
}

}  // namespace Engine
