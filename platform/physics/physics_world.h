#pragma once
/// The physics world: simulates rigid bodies, finds contacts and answers ray casts.

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "platform/core/math.h"
#include "platform/core/ray.h"
#include "platform/core/runtime_service.h"
#include "platform/physics/collider.h"
#include "platform/physics/collision.h"
#include "platform/physics/joint.h"
#include "platform/physics/rigidbody.h"

namespace Engine {

class Runtime;

/// Every layer.
inline constexpr std::uint32_t kAllLayers = 0xFFFFFFFFu;
/// The default mask of queries: every layer except "Ignore Raycast".
std::uint32_t DefaultRaycastLayers();

/// Whether a query sees trigger colliders.
enum class QueryTriggers {
  UseGlobal,  ///< the world's `queriesHitTriggers` setting (true by default)
  Ignore,
  Collide,
};

/// Settings of a PhysicsWorld; change them on the world's `settings` at any time.
struct PhysicsSettings {
  /// Metres per second squared.
  Vector3 gravity{0, -9.81f, 0};
  /// An infinite horizontal plane at `groundHeight` that dynamic bodies rest on. Off by default;
  /// a scene that wants a floor without building one turns it on. It has no collider: ray casts
  /// and contact events do not see it.
  bool groundEnabled = false;
  /// World y of the ground plane.
  float groundHeight = 0;
  /// Share of the velocity lost against a support that a body keeps sliding with: each step in
  /// contact removes up to `friction` times the pushed-away normal speed from the tangential
  /// speed (Coulomb-like), so a landed body comes to rest. 0 = ice.
  float friction = 0.6f;
  /// Solid colliders closer than this count as touching (world units). Keeps a resting contact
  /// from flickering between touching and apart.
  float contactOffset = 0.001f;
  /// A body slower than this (m/s, and rad/s when turning) on a support for `sleepSteps`
  /// consecutive steps falls asleep.
  float sleepSpeed = 0.05f;
  int sleepSteps = 10;
  /// A sleeping body struck by another body closing faster than this (m/s) wakes; slower
  /// touches (a body settling on it) find it immovable.
  float wakeSpeed = 0.5f;
  /// Whether ray casts hit trigger colliders unless a query says otherwise.
  bool queriesHitTriggers = true;
};

/// The runtime's physics service (Runtime::GetService<PhysicsWorld>()). Components register
/// with it while enabled; its per-physics-step hook
///   1. integrates dynamic bodies (gravity, pending forces, drag) and solves the joints
///      (BallJoint),
///   2. pushes them out of static colliders, kinematic bodies and the ground plane and apart
///      from each other, removing the velocity that drove them in (no bounce),
///      and solves the joints again,
///   3. finds the overlapping collider pairs once and compares them with the last step's, and
///   4. delivers the contact hooks gathered in 3, after the simulation, so a handler may change
///      the world freely.
///
/// Every dynamic body moves in world space on its own: a dynamic body nested under another
/// (a ragdoll part under its root) keeps its own world pose when its parent body moves, and
/// nested bodies never push each other (their shapes overlap at the joints by design).
///
/// Contact rules:
/// - A pair is considered only when at least one side has a rigid body and the two belong to
///   different bodies (a body's own colliders never meet each other).
/// - A pair in which either side is a trigger is a trigger contact: OnTriggerEnter when the
///   shapes begin to overlap, OnTriggerExit when they stop.
/// - Two solid colliders give OnCollisionEnter when they begin to touch (within
///   `contactOffset`). There is no stay or exit hook for collisions.
/// - Disabling a collider, deactivating or destroying its object, or a pair ceasing to qualify
///   (a body removed, a trigger flag flipped) ends its contacts silently.
/// - Each hook goes to every component of the collider's object and, when the collider sits on a
///   child of its body, also to every component of the body's object, enabled or not (so a
///   handler can enable a behaviour in response). The side whose collider registered first is
///   told first, then the other side (unless its object has been deactivated meanwhile).
/// - Pairs of one step are told in the order their colliders were first registered. A pair is
///   skipped when an earlier handler has disabled or deactivated either collider, so a trigger
///   that switches itself off in its handler fires once even if two bodies entered together.
class PhysicsWorld final : public RuntimeService {
 public:
  explicit PhysicsWorld(Runtime& runtime);
  ~PhysicsWorld() override;
  PhysicsWorld(const PhysicsWorld&) = delete;
  PhysicsWorld& operator=(const PhysicsWorld&) = delete;

  PhysicsSettings settings;

  /// Turns the ground plane on at world height `height` (or off).
  void SetGroundPlane(bool enabled, float height = 0) {
    settings.groundEnabled = enabled;
    settings.groundHeight = height;
  }

  /// Nearest collider hit by the ray from `origin` along `direction` (need not be unit) within
  /// `maxDistance` world units, among enabled colliders on active objects whose layer is in
  /// `layerMask` (bit i = layer number i; by default every layer but "Ignore Raycast"). Fills
  /// `hit` and returns true; false (hit untouched) when nothing is hit or `direction` is zero.
  /// A ray starting inside a collider does not hit that collider. Casts read the transforms as
  /// they stand at the call, not as of the last physics step.
  bool Raycast(const Vector3& origin, const Vector3& direction, RaycastHit& hit, float maxDistance = Mathf::Infinity,
               std::uint32_t layerMask = DefaultRaycastLayers(),
               QueryTriggers triggers = QueryTriggers::UseGlobal) const;
  /// Raycast along `ray`.
  bool Raycast(const Ray& ray, RaycastHit& hit, float maxDistance = Mathf::Infinity,
               std::uint32_t layerMask = DefaultRaycastLayers(),
               QueryTriggers triggers = QueryTriggers::UseGlobal) const;
  /// Every collider the ray hits within `maxDistance`, nearest first.
  std::vector<RaycastHit> RaycastAll(const Ray& ray, float maxDistance = Mathf::Infinity,
                                     std::uint32_t layerMask = DefaultRaycastLayers(),
                                     QueryTriggers triggers = QueryTriggers::UseGlobal) const;
  /// Colliders (triggers included unless told otherwise) that overlap or touch the sphere, in
  /// registration order.
  std::vector<Collider*> OverlapSphere(const Vector3& center, float radius,
                                       std::uint32_t layerMask = DefaultRaycastLayers(),
                                       QueryTriggers triggers = QueryTriggers::UseGlobal) const;

  /// Registered colliders and bodies (enabled, on active objects), in registration order.
  const std::vector<Collider*>& Colliders() const {
    Compact();
    return colliders_;
  }
  const std::vector<Rigidbody*>& Bodies() const {
    Compact();
    return bodies_;
  }

  // ---- RuntimeService ----
  void PhysicsStep(Runtime& runtime, float stepSeconds) override;
  void ObjectRemoved(Runtime& runtime, GameObject& object) override;

  // ---- called by the components ----
  void Register(Collider& collider);
  void Unregister(Collider& collider);
  void Register(Rigidbody& body);
  void Unregister(Rigidbody& body);
  void Register(BallJoint& joint);
  void Unregister(BallJoint& joint);
  /// Registered joints (enabled, on active objects), in registration order.
  const std::vector<BallJoint*>& Joints() const {
    Compact();
    return joints_;
  }

 private:
  struct Contact;
  struct Entry;
  struct PendingEvent;

  /// Closes the holes that unregistering left in the lists (keeping their order) and ends the
  /// contacts of the colliders that left. Unregistering only empties a slot, so removing many
  /// objects (a scene unload) costs time in proportion to their number, not its square.
  void Compact() const;
  void FindNesting();
  /// Takes the connected anchors of newly enabled joints and lists the joined body pairs.
  void SetUpJoints();
  /// The joint projection passes (joint.cpp); `beforeContacts` for the solve right after the
  /// integration, whose velocities contact reports use.
  void SolveJoints(float step, bool beforeContacts);
  /// True when a joint joins the two bodies (they never push each other).
  bool Joined(const Rigidbody& a, const Rigidbody& b) const;
  /// Puts body `index` at a world pose, leaving the dynamic bodies nested below it in place.
  void MoveBody(std::size_t index, const Vector3& position, const Quaternion& rotation);
  void Integrate(float step);
  void BuildEntries();
  void ResolvePenetrations();
  void UpdateSleep();
  std::vector<PendingEvent> FindContacts();
  void Deliver(const std::vector<PendingEvent>& events);
  bool Sees(const Collider& collider, std::uint32_t layerMask, QueryTriggers triggers) const;

  Runtime* runtime_;
  // Registration order, with empty slots left by unregistering until the next Compact (which
  // every reader calls first, hence mutable).
  mutable std::vector<Collider*> colliders_;
  mutable std::vector<Rigidbody*> bodies_;
  mutable std::vector<BallJoint*> joints_;
  mutable bool holes_ = false;
  // Colliders unregistered since the last Compact, whose contacts end there (compared by
  // address only: they may be gone by then).
  mutable std::vector<const Collider*> leftColliders_;
  // Body pairs joined by a joint, lower address first, sorted; rebuilt every step.
  std::vector<std::pair<const Rigidbody*, const Rigidbody*>> jointPairs_;
  std::uint64_t nextSerial_ = 0;
  mutable std::vector<Contact> contacts_;  // ongoing pairs, sorted by key
  std::vector<Entry> entries_;             // per-step snapshot of the colliders
  // Per body (by step index): the dynamic bodies in its subtree (ragdoll parts), which the
  // world moves independently of their parents.
  std::vector<std::vector<std::size_t>> nestedBelow_;
  std::vector<std::pair<const Transform*, std::size_t>> bodyByTransform_;  // FindNesting's, sorted
};

/// Static shorthands on the current runtime's physics world (Runtime::Current()).
namespace Physics {
/// PhysicsWorld::Raycast on the current runtime.
bool Raycast(const Ray& ray, RaycastHit& hit, float maxDistance = Mathf::Infinity,
             std::uint32_t layerMask = DefaultRaycastLayers(), QueryTriggers triggers = QueryTriggers::UseGlobal);
/// PhysicsWorld::Raycast on the current runtime.
bool Raycast(const Vector3& origin, const Vector3& direction, RaycastHit& hit, float maxDistance = Mathf::Infinity,
             std::uint32_t layerMask = DefaultRaycastLayers(), QueryTriggers triggers = QueryTriggers::UseGlobal);
/// PhysicsWorld::OverlapSphere on the current runtime.
std::vector<Collider*> OverlapSphere(const Vector3& center, float radius,
                                     std::uint32_t layerMask = DefaultRaycastLayers(),
                                     QueryTriggers triggers = QueryTriggers::UseGlobal);
/// The current runtime's physics world.
PhysicsWorld& World();
}  // namespace Physics

}  // namespace Engine
