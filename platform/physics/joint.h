#pragma once
/// Ball-and-socket joints: hold two rigid bodies (or a body and a point of the world) together at
/// an anchor, with an optional swing limit. Ragdolls are built from them.

#include <cstdint>

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/object.h"

namespace Engine {

class PhysicsWorld;
class Rigidbody;

/// A ball-and-socket joint between the Rigidbody on its own object and `connectedBody` (or the
/// world when that is empty). The two anchor points are kept on top of each other and the
/// bodies turn freely about them, except that `axis` may swing at most `swingLimit` degrees
/// away from where it pointed, relative to the connected body, when the joint was set up.
///
/// Units and conventions:
/// - `anchor` is a point in the own object's local coordinates (local units: it follows the
///   object's scale); `connectedAnchor` the same point in the connected object's local
///   coordinates, or in world coordinates when connected to the world.
/// - With `autoConfigureConnectedAnchor` (the default) the connected anchor and the rest pose
///   of the swing limit are taken at the first physics step after the joint is enabled, from
///   the poses the bodies have then: the joint holds the figure as it was built.
/// - `swingLimit` is in degrees, 0..180; 180 (the default) leaves the swing free. There is no
///   twist limit: a body may always roll about `axis`.
///
/// Solving: inside every physics step, after the bodies have moved and again after contacts
/// have pushed them, by a fixed number of projection passes over all joints (kJointPasses, then
/// kAnchorOnlyPasses over the anchors alone, so a limit may be exceeded by a little where it
/// fights the anchors of a chain).
/// Each pass moves and turns the two bodies against each other in inverse proportion to their
/// masses (the mass also stands in for the inertia, as for Rigidbody::AddTorque); the moves are
/// added to the bodies' velocities, so a joint pulls a body along instead of teleporting it.
/// A kinematic, disabled or missing body is immovable; a joint between two immovable sides
/// does nothing. Limits: the anchors of a ragdoll of up to a dozen bodies meet within about a
/// millimetre after every step, also under forces of thousands of newtons; in the steps in
/// which the ground or another body pushes its parts (contacts do not know the joints) they
/// may open by a few millimetres and then close again. Much longer chains stretch visibly. Joints never break. Two
/// bodies joined by a joint never push each other apart (their shapes overlap at the joint by design) and report no
/// contacts to each other. When a connected body set at setup is later destroyed, the joint goes slack.
class BallJoint : public Component {
 public:
  /// Projection passes over anchors and swing limits per solve (two solves per physics step).
  static constexpr int kJointPasses = 8;
  /// Further passes over the anchors alone, so the anchors are what a solve ends on.
  static constexpr int kAnchorOnlyPasses = 4;

  /// The other body; empty: the joint holds its own body to a point of the world.
  Ref<Rigidbody> connectedBody;
  /// The joint point in the own object's local coordinates.
  Vector3 anchor{};
  /// The joint point in the connected object's local coordinates (world coordinates when
  /// connected to the world); computed at setup when `autoConfigureConnectedAnchor` is set.
  Vector3 connectedAnchor{};
  /// Take the connected anchor from the current poses at setup (see the class comment).
  bool autoConfigureConnectedAnchor = true;
  /// The own object's local direction whose swing is limited (local x by default).
  Vector3 axis{1, 0, 0};
  /// Largest swing of `axis` away from its rest direction, degrees 0..180; 180 = free.
  float swingLimit = 180.0f;

  /// The own body (the Rigidbody on this object), or null.
  Rigidbody* Body() const;
  /// World distance between the two anchor points as the bodies stand now (0 when the joint
  /// is satisfied, or before setup).
  float AnchorError() const;
  /// True once the joint has taken its connected anchor and rest pose.
  bool IsSetUp() const { return setUp_; }

  void OnEnable() override;
  void OnDisable() override;

 private:
  friend class PhysicsWorld;
  PhysicsWorld* world_ = nullptr;  // set while registered
  std::size_t worldSlot_ = 0;      // index in the world's list while registered
  bool setUp_ = false;
  bool toWorld_ = false;  // set up without a connected body
  Vector3 restAxis_{};    // `axis` at setup, in the connected body's local frame
};

}  // namespace Engine
