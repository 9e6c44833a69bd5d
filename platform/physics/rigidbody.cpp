/*
 * Turns pushes, moves and sleep requests into state for the world's next physics step. Lasting
 * pushes gather in the pending fields, instant ones change the velocities, and moves write
 * straight to the transform. Pushes on a kinematic body return before they can wake it.
 */
#include "platform/physics/rigidbody.h"

#include <algorithm>

#include "platform/core/game_object.h"
#include "platform/core/runtime.h"
#include "platform/physics/physics_world.h"

namespace Engine {
namespace {

// A zero or negative mass would make forces infinite; such a body behaves as a very light one.
constexpr float kMinimumMass = 1e-7f;

}  // namespace

void Rigidbody::AddForce(const Vector3& force, ForceMode mode) {
  if (isKinematic) return;
  const float invMass = 1.0f / std::max(mass, kMinimumMass);
  switch (mode) {
    case ForceMode::Force:
      // Calls add up until the step: with mass 2, forces of 10 and 6 leave 8 m/s^2 pending.
      pendingAcceleration_ += force * invMass;
      break;
    case ForceMode::Acceleration:
      pendingAcceleration_ += force;
      break;
    case ForceMode::Impulse:
      velocity += force * invMass;
      break;
    case ForceMode::VelocityChange:
      velocity += force;
      break;
  }
  WakeUp();
}

void Rigidbody::AddTorque(const Vector3& torque, ForceMode mode) {
  if (isKinematic) return;
  // Mass 0 gives a factor of about 1e7 here, not infinity.
  const float invMass = 1.0f / std::max(mass, kMinimumMass);
  switch (mode) {
    case ForceMode::Force:
      pendingAngular_ += torque * invMass;
      break;
    case ForceMode::Acceleration:
      pendingAngular_ += torque;
      break;
    case ForceMode::Impulse:
      angularVelocity += torque * invMass;
      break;
    case ForceMode::VelocityChange:
      angularVelocity += torque;
      break;
  }
  WakeUp();
}

Vector3 Rigidbody::Position() const { return GetTransform().Position(); }

void Rigidbody::MovePosition(const Vector3& position) {
  // Velocity is untouched, so a moving dynamic body carries on from the new place.
  GetTransform().SetPosition(position);
  WakeUp();
}

void Rigidbody::MoveRotation(const Quaternion& rotation) {
  GetTransform().SetRotation(rotation);
  WakeUp();
}

void Rigidbody::Sleep() {
  sleeping_ = true;
  restingSteps_ = 0;
  velocity = Vector3::Zero();
  angularVelocity = Vector3::Zero();
  // Drops pushes queued earlier, which could otherwise act after a later wake.
  pendingAcceleration_ = Vector3::Zero();
  pendingAngular_ = Vector3::Zero();
}

void Rigidbody::WakeUp() {
  sleeping_ = false;
  // Restarts the count, so falling asleep again takes the full run of slow steps.
  restingSteps_ = 0;
}

void Rigidbody::OnEnable() { GetRuntime().GetService<PhysicsWorld>().Register(*this); }

void Rigidbody::OnDisable() {
  if (world_) world_->Unregister(*this);
}

}  // namespace Engine
