// Scene-file registrations of the physics components: the names and editor-set fields scene files use.

#include "platform/physics/collider.h"
#include "platform/physics/joint.h"
#include "platform/physics/rigidbody.h"
#include "platform/serial/component_registry.h"

TOL_COMPONENT(Engine::Rigidbody, mass, drag, angularDrag, useGravity, isKinematic, velocity, angularVelocity);
TOL_COMPONENT(Engine::BoxCollider, isTrigger, center, size);
TOL_COMPONENT(Engine::SphereCollider, isTrigger, center, radius);
TOL_COMPONENT(Engine::CapsuleCollider, isTrigger, center, radius, height, direction);
TOL_COMPONENT(Engine::BallJoint, connectedBody, anchor, connectedAnchor, autoConfigureConnectedAnchor,
              axis, swingLimit);
