// Scene-file registrations of the physics components: the names and editor-set fields scene files use.

#include "platform/physics/physics_types.h"

#include "platform/physics/collider.h"
#include "platform/physics/joint.h"
#include "platform/physics/rigidbody.h"
#include "platform/serial/component_registry.h"

namespace Engine {

// Hands the registry five physics components in turn, each with the fields a scene file may set;
// run-time state such as sleep or a joint's rest axis is not listed, as the physics world works it
// out.
void RegisterPhysicsTypes(TypeRegistry& registry) {
  TOL_REGISTER_COMPONENT(registry, Engine::Rigidbody, mass, drag, angularDrag, useGravity, isKinematic, velocity,
                         angularVelocity);
  TOL_REGISTER_COMPONENT(registry, Engine::BoxCollider, isTrigger, center, size);
  TOL_REGISTER_COMPONENT(registry, Engine::SphereCollider, isTrigger, center, radius);
  TOL_REGISTER_COMPONENT(registry, Engine::CapsuleCollider, isTrigger, center, radius, height, direction);
  // A connectedAnchor from a scene lasts only with autoConfigureConnectedAnchor off; otherwise
  // SetUpJoints overwrites it from the poses at setup.
  TOL_REGISTER_COMPONENT(registry, Engine::BallJoint, connectedBody, anchor, connectedAnchor,
                         autoConfigureConnectedAnchor, axis, swingLimit);
}

}  // namespace Engine
