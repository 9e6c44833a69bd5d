#pragma once
/// Rigid bodies: mass, velocity, gravity and forces, simulated by the PhysicsWorld each physics
/// step.

#include <cstdint>

#include "platform/core/component.h"
#include "platform/core/math.h"

namespace Engine {

class PhysicsWorld;

/// How AddForce interprets its vector.
enum class ForceMode {
  Force,           ///< newtons, spread over the next physics step (divided by mass)
  Acceleration,    ///< metres per second squared over the next physics step (mass ignored)
  Impulse,         ///< newton-seconds, applied at once (divided by mass)
  VelocityChange,  ///< metres per second, applied at once (mass ignored)
};

/// A body moved by the physics world. It carries the colliders on its object and on
/// descendants that have no nearer body of their own.
///
/// A dynamic body (isKinematic false) falls under gravity, takes forces and is pushed out of
/// static colliders, kinematic bodies and the ground plane; a kinematic body is moved only by
/// code (its transform) and blocks dynamic bodies like a static collider. A body at rest on a
/// support for a short while falls asleep (no integration, velocity exactly zero) until a force,
/// a velocity write, a push or the loss of its support wakes it. Registered with the world while
/// enabled on an active object.
class Rigidbody : public Component {
 public:
  /// Kilograms; used by Force and Impulse and to share pushes between bodies. 1 by default.
  float mass = 1;
  /// Linear damping per second (0 by default): velocity is divided by 1 + drag * step.
  float drag = 0;
  /// Angular damping per second (0.05 by default).
  float angularDrag = 0.05f;
  /// Whether the world's gravity acts on the body.
  bool useGravity = true;
  /// Moved by code only; forces and gravity are ignored and nothing pushes it.
  bool isKinematic = false;
  /// World velocity, metres per second. Writing a non-zero value wakes a sleeping body.
  Vector3 velocity{};
  /// World angular velocity, radians per second about the vector's direction.
  Vector3 angularVelocity{};

  /// Adds a force in world axes (see ForceMode). Force and Acceleration act during the next
  /// physics step and are then cleared; Impulse and VelocityChange change the velocity now.
  /// Ignored on a kinematic body. Wakes the body.
  void AddForce(const Vector3& force, ForceMode mode = ForceMode::Force);
  /// Adds a turn about the body's centre in world axes, with the mass standing in for the
  /// inertia (modes as for AddForce; radians per second for VelocityChange). Contacts never
  /// turn a body, so this and `angularVelocity` are the only sources of spin.
  void AddTorque(const Vector3& torque, ForceMode mode = ForceMode::Force);

  /// The body's world position (its object's).
  Vector3 Position() const;
  /// Puts the body (its object) at `position` at once; for kinematic bodies driven by code.
  void MovePosition(const Vector3& position);
  /// Sets the body's (its object's) world rotation at once.
  void MoveRotation(const Quaternion& rotation);

  /// True while the world simulates the body (enabled on an active object).
  bool IsSimulated() const { return world_ != nullptr; }
  /// True while the body sleeps.
  bool IsSleeping() const { return sleeping_; }
  /// Puts the body to sleep now (velocity zeroed).
  void Sleep();
  /// Wakes a sleeping body.
  void WakeUp();

  void OnEnable() override;
  void OnDisable() override;

 private:
  friend class PhysicsWorld;
  PhysicsWorld* world_ = nullptr;  // set while registered
  std::size_t worldSlot_ = 0;      // index in the world's list while registered
  std::uint64_t serial_ = 0;       // registration order
  Vector3 pendingAcceleration_{};  // m/s^2 for the next step (forces / mass + accelerations)
  Vector3 pendingAngular_{};       // rad/s^2 for the next step
  Vector3 stepVelocity_{};         // velocity before this step's pushes (contact reports)
  int stepIndex_ = -1;             // index in the world's step tables
  bool sleeping_ = false;
  bool supported_ = false;  // rested on something during this step
  int restingSteps_ = 0;    // consecutive supported slow steps
};

}  // namespace Engine
