#include "platform/physics/physics_world.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <tuple>

#include "platform/core/game_object.h"
#include "platform/core/log.h"
#include "platform/core/runtime.h"

namespace Engine {
namespace {

// Push-out passes per step: enough for a body wedged between a few colliders; each pass stops
// early once nothing moved.
constexpr int kResolveIterations = 4;
// A normal whose y exceeds this counts as holding a body up (about 60 degrees of slope).
constexpr float kSupportNormalY = 0.5f;
// The layer that default query masks leave out.
constexpr const char* kIgnoreRaycastLayer = "Ignore Raycast";
// Overlap (world units) beyond which a sleeping body is woken instead of standing firm.
constexpr float kWakeDepth = 0.05f;

// Symmetric: the order of the arguments does not matter. ResolvePenetrations uses it to leave such
// pairs unpushed; FindContacts does not, so nested bodies without a joint can still report
// contacts.
bool IsNested(const Rigidbody& a, const Rigidbody& b) {
  return a.GetTransform().IsChildOf(b.GetTransform()) || b.GetTransform().IsChildOf(a.GetTransform());
}

/// Broad phase: every pair (i, j), i < j, of the `count` boxes `boundsOf(i)` that overlap within
/// `margin`, once each, sorted. The boxes go into a grid of square cells over x and z (the
/// ground plane, along which a scene spreads), so a box is compared with its neighbours only
/// and the work grows with the number of boxes, not its square, however they are laid out;
/// boxes much larger than the cells (a road, a building) are compared with every box instead.
template <class BoundsOf>
void OverlappingPairs(std::size_t count, BoundsOf boundsOf, float margin, std::vector<std::pair<int, int>>& pairs) {
  pairs.clear();
  if (count < 2) return;
  // Cells twice the mean box's larger side: most boxes cover one to four cells.
  double extent = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const detail::Aabb& b = boundsOf(i);
    extent += std::max(b.max.x - b.min.x, b.max.z - b.min.z);
  }
  const float cell = std::max(2.0f * static_cast<float>(extent / static_cast<double>(count)), 1e-3f) + 2 * margin;
  const float inv = 1.0f / cell;
  constexpr float kLargeCells = 4;  // a box spanning more cells than this on an axis is large
  struct Item {
    std::uint64_t cell;
    int index;
  };
  std::vector<Item> items;
  std::vector<int> large;
  items.reserve(count * 2);
  auto clampCell = [](float v) { return static_cast<std::int64_t>(std::floor(std::clamp(v, -1e9f, 1e9f))); };
  for (std::size_t i = 0; i < count; ++i) {
    const detail::Aabb& b = boundsOf(i);
    const float x0 = (b.min.x - margin) * inv, x1 = (b.max.x + margin) * inv;
    const float z0 = (b.min.z - margin) * inv, z1 = (b.max.z + margin) * inv;
    if (!(x1 - x0 <= kLargeCells && z1 - z0 <= kLargeCells)) {  // also NaN bounds
      large.push_back(static_cast<int>(i));
      continue;
    }
    for (std::int64_t cx = clampCell(x0); cx <= clampCell(x1); ++cx)
      for (std::int64_t cz = clampCell(z0); cz <= clampCell(z1); ++cz)
        items.push_back(
            {(static_cast<std::uint64_t>(static_cast<std::uint32_t>(cx)) << 32) | static_cast<std::uint32_t>(cz),
             static_cast<int>(i)});
  }
  std::sort(items.begin(), items.end(),
            [](const Item& l, const Item& r) { return l.cell != r.cell ? l.cell < r.cell : l.index < r.index; });
  auto consider = [&](int a, int b) {
    if (a == b) return;
    if (a > b) std::swap(a, b);
    if (boundsOf(static_cast<std::size_t>(a)).Overlaps(boundsOf(static_cast<std::size_t>(b)), margin))
      pairs.emplace_back(a, b);
  };
  for (std::size_t run = 0; run < items.size();) {
    std::size_t end = run + 1;
    while (end < items.size() && items[end].cell == items[run].cell) ++end;
    for (std::size_t m = run; m < end; ++m)
      for (std::size_t n = m + 1; n < end; ++n) consider(items[m].index, items[n].index);
    run = end;
  }
  for (const int l : large)
    for (std::size_t i = 0; i < count; ++i) consider(l, static_cast<int>(i));  // large pairs twice: unique below
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

}  // namespace

// A collider's state at one moment of the step. `entries_` runs parallel to `colliders_`, so an
// entry is found by its collider's `stepIndex_`; the shape and bounds are copies that have to be
// shifted whenever the body is pushed.
struct PhysicsWorld::Entry {
  Collider* collider = nullptr;
  Rigidbody* body = nullptr;  // registered body the collider moves with, or null
  detail::WorldShape shape;
  detail::Aabb bounds;
};

// A touching pair, stored with the lower serial first. Serials form the key because they stay with
// a collider for good, so the list kept from one step can be matched against the pairs found in
// the next.
struct PhysicsWorld::Contact {
  std::uint64_t lo = 0;  // serial of `a`
  std::uint64_t hi = 0;  // serial of `b`
  Collider* a = nullptr;
  Collider* b = nullptr;
  // Whether either collider was a trigger when the pair was found. If that changes while they
  // still touch, FindContacts treats it as a new contact.
  bool trigger = false;

  auto Key() const { return std::tie(lo, hi); }
};

struct PhysicsWorld::PendingEvent {
  enum class Kind { TriggerEnter, TriggerExit, CollisionEnter };
  Kind kind = Kind::TriggerEnter;
  // Refs rather than raw pointers: a handler for an earlier event may destroy a collider, and
  // Deliver tests for that before using the pair.
  Ref<Collider> a;
  Ref<Collider> b;
  // Collision data, from a's point of view of the pair: normal from a towards b.
  detail::Separation separation;
  // Velocities as Integrate left them, before joints and contacts changed them, so a handler sees
  // the speed of the approach and not what remains after the impact. Zero for a collider without a
  // body.
  Vector3 velocityA{};
  Vector3 velocityB{};
};

std::uint32_t DefaultRaycastLayers() {
  // Worked out on the first call and kept for the rest of the program.
  static const std::uint32_t mask = ~LayerMask({kIgnoreRaycastLayer});
  return mask;
}

PhysicsWorld::PhysicsWorld(Runtime& runtime) : runtime_(&runtime) {}

PhysicsWorld::~PhysicsWorld() {
  // Emptied slots must go first, since the loops below dereference each pointer. Clearing `world_`
  // keeps components that outlive the world from pointing at it.
  Compact();
  for (auto* c : colliders_) c->world_ = nullptr;
  for (auto* b : bodies_) b->world_ = nullptr;
  for (auto* j : joints_) j->world_ = nullptr;
}

// Const so that queries can call it too. Cheap when nothing has left since the last call. It
// shifts slots, so it must not run while a loop holds indices into these lists.
void PhysicsWorld::Compact() const {
  if (!holes_) return;
  holes_ = false;
  // Removes the empty slots of a list, keeping the order, and renumbers the slots of the rest.
  const auto CloseHoles = [](auto& list) {
    // Order is kept because queries report in list order. A stale `worldSlot_` would make a later
    // Unregister empty another component's slot.
    std::erase(list, nullptr);
    for (std::size_t i = 0; i < list.size(); ++i) list[i]->worldSlot_ = i;
  };
  CloseHoles(colliders_);
  CloseHoles(bodies_);
  CloseHoles(joints_);
  // With no remembered contacts there is nothing to purge, so the list of leavers can simply be
  // dropped.
  if (contacts_.empty()) {
    leftColliders_.clear();
  } else if (!leftColliders_.empty()) {
    // Sorted for the binary search below. The pointers may belong to destroyed colliders by now,
    // so they are only compared, not dereferenced.
    std::sort(leftColliders_.begin(), leftColliders_.end());
    const auto left = [&](const Collider* c) {
      return std::binary_search(leftColliders_.begin(), leftColliders_.end(), c);
    };
    // Their contacts end here, silently.
    std::erase_if(contacts_, [&](const Contact& c) { return left(c.a) || left(c.b); });
    leftColliders_.clear();
  }
}

// ---------------------------------------------------------------------------------------------
// Registration

void PhysicsWorld::Register(Collider& collider) {
  // Registering twice is harmless; a second entry in the list would give the collider two slots
  // with only one remembered.
  if (collider.world_ == this) return;
  collider.world_ = this;
  // The first registration fixes the collider's place in the contact order for good.
  if (collider.serial_ == 0) collider.serial_ = ++nextSerial_;
  collider.worldSlot_ = colliders_.size();
  colliders_.push_back(&collider);
}

// The slot is emptied instead of erased so the slots of the others stay right. The collider is
// also noted as having left, even if it registers again before the next Compact: its old contacts
// then still end, and a touch that persists is reported as a new one.
void PhysicsWorld::Unregister(Collider& collider) {
  if (collider.world_ != this) return;
  collider.world_ = nullptr;
  colliders_[collider.worldSlot_] = nullptr;
  leftColliders_.push_back(&collider);
  holes_ = true;
}

void PhysicsWorld::Register(Rigidbody& body) {
  if (body.world_ == this) return;
  body.world_ = this;
  // Bodies and colliders draw from the same counter. Zero means never registered, and the counter
  // is raised before use, so the first serial is 1.
  if (body.serial_ == 0) body.serial_ = ++nextSerial_;
  // A body that comes back starts awake with its resting count at zero, whatever state it left in.
  body.sleeping_ = false;
  body.restingSteps_ = 0;
  body.worldSlot_ = bodies_.size();
  bodies_.push_back(&body);
}

void PhysicsWorld::Unregister(Rigidbody& body) {
  if (body.world_ != this) return;
  body.world_ = nullptr;
  bodies_[body.worldSlot_] = nullptr;
  holes_ = true;
}

// For colliders and bodies that have already unregistered, the calls do nothing, because
// Unregister returns when `world_` is not this world.
void PhysicsWorld::ObjectRemoved(Runtime&, GameObject& object) {
  // Components unregister when disabled; this only guards against one that skipped it, and
  // looks at the object's own components only.
  for (const auto& component : object.Components()) {
    if (auto* c = dynamic_cast<Collider*>(component.get())) {
      Unregister(*c);
    } else if (auto* b = dynamic_cast<Rigidbody*>(component.get())) {
      Unregister(*b);
    } else if (auto* j = dynamic_cast<BallJoint*>(component.get())) {
      Unregister(*j);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Simulation

void PhysicsWorld::PhysicsStep(Runtime&, float stepSeconds) {
  // A zero or negative step changes nothing: forces already queued stay queued and no events are
  // sent.
  if (stepSeconds <= 0) return;
  Compact();
  FindNesting();
  SetUpJoints();
  Integrate(stepSeconds);
  SolveJoints(stepSeconds, true);
  BuildEntries();
  ResolvePenetrations();
  SolveJoints(stepSeconds, false);
  UpdateSleep();
  const std::vector<PendingEvent> events = FindContacts();
  Deliver(events);
}

// Updates velocity first and then moves with the new velocity. Dividing by 1 + drag * step slows a
// body without ever reversing it: with drag 2 and a step of 0.02 the velocity is divided by 1.04.
void PhysicsWorld::Integrate(float step) {
  for (std::size_t i = 0; i < bodies_.size(); ++i) {
    Rigidbody& body = *bodies_[i];
    // ResolvePenetrations uses this index to group colliders by body, so it is set for kinematic
    // and sleeping bodies as well.
    body.stepIndex_ = static_cast<int>(i);
    // Support has to be found anew in each step; a sleeping body that finds none is woken by
    // UpdateSleep.
    body.supported_ = false;
    // Taken and cleared before the branches below, so a force given to a kinematic body is dropped
    // instead of building up until it turns dynamic.
    const Vector3 acceleration = body.pendingAcceleration_;
    const Vector3 angularAcceleration = body.pendingAngular_;
    body.pendingAcceleration_ = Vector3::Zero();
    body.pendingAngular_ = Vector3::Zero();
    if (body.isKinematic) {
      body.sleeping_ = false;
      body.restingSteps_ = 0;
      // Kinematic bodies are not moved here, but their velocity still counts in the relative
      // velocity of collision events.
      body.stepVelocity_ = body.velocity;
      continue;
    }
    if (body.sleeping_) {
      // Anything written since it fell asleep wakes it.
      if (body.velocity == Vector3::Zero() && body.angularVelocity == Vector3::Zero() &&
          acceleration == Vector3::Zero() && angularAcceleration == Vector3::Zero()) {
        body.stepVelocity_ = Vector3::Zero();
        continue;
      }
      body.WakeUp();
    }
    Vector3 v = body.velocity + (acceleration + (body.useGravity ? settings.gravity : Vector3::Zero())) * step;
    v /= 1.0f + std::max(0.0f, body.drag) * step;
    Vector3 w = body.angularVelocity + angularAcceleration * step;
    w /= 1.0f + std::max(0.0f, body.angularDrag) * step;
    body.velocity = v;
    body.angularVelocity = w;
    // Recorded before joints and contacts alter the velocity; FindContacts reads it for collision
    // events.
    body.stepVelocity_ = v;

    const Transform& t = body.GetTransform();
    Quaternion rotation = t.Rotation();
    const float spin = w.Magnitude();
    // The angular velocity is in radians per second while AngleAxis takes degrees. The spin is
    // applied in world space, on the left of the rotation; the threshold avoids dividing by a spin
    // near zero.
    if (spin > 1e-9f) rotation = Quaternion::AngleAxis(spin * step * Mathf::Rad2Deg, w / spin) * rotation;
    MoveBody(i, t.Position() + v * step, rotation);
  }
}

void PhysicsWorld::FindNesting() {
  nestedBelow_.resize(bodies_.size());
  for (auto& below : nestedBelow_) below.clear();
  // The bodies by transform, so that each dynamic body looks up only its own ancestors (a few)
  // instead of testing every other body.
  bodyByTransform_.clear();
  for (std::size_t i = 0; i < bodies_.size(); ++i) bodyByTransform_.emplace_back(&bodies_[i]->GetTransform(), i);
  std::sort(bodyByTransform_.begin(), bodyByTransform_.end());
  for (std::size_t j = 0; j < bodies_.size(); ++j) {
    const Transform& own = bodies_[j]->GetTransform();
    if (bodies_[j]->isKinematic || !own.Parent()) continue;
    for (const Transform* t = &own; t; t = t->Parent()) {
      auto at = std::lower_bound(bodyByTransform_.begin(), bodyByTransform_.end(), std::pair{t, std::size_t{0}});
      for (; at != bodyByTransform_.end() && at->first == t; ++at)
        if (at->second != j) nestedBelow_[at->second].push_back(j);
    }
  }
}

void PhysicsWorld::MoveBody(std::size_t index, const Vector3& position, const Quaternion& rotation) {
  // Dynamic bodies below this one in the hierarchy move on their own: keep their world poses.
  struct Pose {
    Transform* transform;
    Vector3 position;
    Quaternion rotation;
  };
  // The poses must be read before the parent moves, since moving it carries its children along.
  std::vector<Pose> kept;
  for (std::size_t j : nestedBelow_[index]) {
    Transform& t = bodies_[j]->GetTransform();
    kept.push_back({&t, t.Position(), t.Rotation()});
  }
  Transform& t = bodies_[index]->GetTransform();
  t.SetPosition(position);
  t.SetRotation(rotation);
  for (const Pose& pose : kept) pose.transform->SetPositionAndRotation(pose.position, pose.rotation);
}

// Called twice in a step: once before the pushes and again by FindContacts, when the shapes have
// to match the final transforms.
void PhysicsWorld::BuildEntries() {
  entries_.clear();
  entries_.reserve(colliders_.size());
  for (std::size_t i = 0; i < colliders_.size(); ++i) {
    Collider* c = colliders_[i];
    c->stepIndex_ = static_cast<int>(i);
    Entry e;
    e.collider = c;
    e.body = c->AttachedRigidbody();
    e.shape = c->WorldShape();
    e.bounds = e.shape.Bounds();
    entries_.push_back(e);
  }
}

namespace {

// Takes the velocity that drove a body into a surface with unit normal `n` (pointing out of
// the surface); the tangential speed and the spin lose up to `friction` times that much.
void Absorb(Rigidbody& body, const Vector3& n, float friction) {
  const float vn = Vector3::Dot(body.velocity, n);
  if (vn >= 0) return;
  body.velocity -= n * vn;
  const float loss = friction * -vn;
  const float slide = body.velocity.Magnitude();
  body.velocity *= slide > loss ? (slide - loss) / slide : 0.0f;
  const float spin = body.angularVelocity.Magnitude();
  body.angularVelocity *= spin > loss ? (spin - loss) / spin : 0.0f;
}

}  // namespace

void PhysicsWorld::ResolvePenetrations() {
  const float offset = settings.contactOffset;
  // Solid colliders per body, and the immovable solid colliders (static or kinematic).
  std::vector<std::vector<int>> own(bodies_.size());
  std::vector<int> blockers;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (e.collider->isTrigger) continue;
    if (e.body && !e.body->isKinematic)
      own[static_cast<std::size_t>(e.body->stepIndex_)].push_back(static_cast<int>(i));
    else
      blockers.push_back(static_cast<int>(i));
  }
  // Solid colliders of dynamic bodies, put through the broad phase each pass so that only
  // bodies whose colliders' bounds meet are paired.
  std::vector<int> movers;
  for (const auto& list : own) movers.insert(movers.end(), list.begin(), list.end());
  std::vector<std::pair<int, int>> near;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  auto push = [&](std::size_t bodyIndex, const Vector3& delta) {
    const Transform& t = bodies_[bodyIndex]->GetTransform();
    MoveBody(bodyIndex, t.Position() + delta, t.Rotation());
    for (int ei : own[bodyIndex]) {
      entries_[static_cast<std::size_t>(ei)].shape.Translate(delta);
      entries_[static_cast<std::size_t>(ei)].bounds = entries_[static_cast<std::size_t>(ei)].shape.Bounds();
    }
  };

  for (int pass = 0; pass < kResolveIterations; ++pass) {
    bool moved = false;
    for (std::size_t bi = 0; bi < bodies_.size(); ++bi) {
      Rigidbody& body = *bodies_[bi];
      for (int ei : own[bi]) {
        Entry& e = entries_[static_cast<std::size_t>(ei)];
        if (settings.groundEnabled) {
          const float gap = e.shape.LowestY() - settings.groundHeight;
          if (gap <= offset) body.supported_ = true;
          if (gap < 0) {
            push(bi, Vector3::Up() * -gap);
            Absorb(body, Vector3::Up(), settings.friction);
            moved = true;
          }
        }
        for (int oi : blockers) {
          const Entry& o = entries_[static_cast<std::size_t>(oi)];
          if (!o.bounds.Overlaps(e.bounds, offset)) continue;
          if (o.body && IsNested(*o.body, body)) continue;  // a ragdoll's still-kinematic part
          const detail::Separation s = detail::Separate(o.shape, e.shape);
          if (s.distance <= offset && s.normal.y > kSupportNormalY) body.supported_ = true;
          if (s.distance < 0) {
            push(bi, s.normal * -s.distance);
            Absorb(body, s.normal, settings.friction);
            moved = true;
          }
        }
      }
    }
    // Dynamic bodies push each other apart in inverse proportion to their masses. Bodies nested
    // in one another's hierarchy (the parts of a ragdoll) overlap at their joints by design and
    // are left alone.
    // The pairs are taken in body order (as a loop over all pairs would) from the bounds as this
    // pass starts; a pair that a push of this pass brings together is met by the next pass.
    OverlappingPairs(
        movers.size(),
        [&](std::size_t m) -> const detail::Aabb& { return entries_[static_cast<std::size_t>(movers[m])].bounds; },
        offset, near);
    pairs.clear();
    for (const auto& [m, n] : near) {
      const Entry& p = entries_[static_cast<std::size_t>(movers[static_cast<std::size_t>(m)])];
      const Entry& q = entries_[static_cast<std::size_t>(movers[static_cast<std::size_t>(n)])];
      if (p.body == q.body) continue;
      const auto pi = static_cast<std::size_t>(p.body->stepIndex_);
      const auto qi = static_cast<std::size_t>(q.body->stepIndex_);
      pairs.emplace_back(std::min(pi, qi), std::max(pi, qi));
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    for (const auto& [bi, bj] : pairs) {
      if (IsNested(*bodies_[bi], *bodies_[bj]) || Joined(*bodies_[bi], *bodies_[bj])) continue;
      Rigidbody& b1 = *bodies_[bi];
      Rigidbody& b2 = *bodies_[bj];
      for (int ei : own[bi]) {
        for (int ej : own[bj]) {
          const Entry& e1 = entries_[static_cast<std::size_t>(ei)];
          const Entry& e2 = entries_[static_cast<std::size_t>(ej)];
          if (!e1.bounds.Overlaps(e2.bounds, offset)) continue;
          const detail::Separation s = detail::Separate(e1.shape, e2.shape);
          if (s.distance <= offset) {
            if (s.normal.y > kSupportNormalY && b1.supported_) b2.supported_ = true;
            if (-s.normal.y > kSupportNormalY && b2.supported_) b1.supported_ = true;
          }
          if (s.distance >= 0 || (b1.sleeping_ && b2.sleeping_)) continue;
          const float depth = -s.distance;
          const float closing = Vector3::Dot(b2.velocity - b1.velocity, s.normal);
          // A sleeping body stands firm against a gentle touch (a body settling on it) and
          // wakes for a real blow or a deep overlap.
          if ((b1.sleeping_ || b2.sleeping_) && (-closing > settings.wakeSpeed || depth > kWakeDepth)) {
            b1.WakeUp();
            b2.WakeUp();
          }
          const float w1 = b1.sleeping_ ? 0.0f : 1.0f / std::max(b1.mass, 1e-7f);
          const float w2 = b2.sleeping_ ? 0.0f : 1.0f / std::max(b2.mass, 1e-7f);
          push(bi, s.normal * (-depth * w1 / (w1 + w2)));
          push(bj, s.normal * (depth * w2 / (w1 + w2)));
          if (closing < 0) {
            const float impulse = -closing / (w1 + w2);
            b1.velocity -= s.normal * (impulse * w1);
            b2.velocity += s.normal * (impulse * w2);
          }
          moved = true;
        }
      }
    }
    if (!moved) break;
  }
}

// Needs the `supported_` flags from ResolvePenetrations. A sleeping body that lost its support is
// woken here and starts to fall in the next step, since Integrate has already run.
void PhysicsWorld::UpdateSleep() {
  for (auto* body : bodies_) {
    if (body->isKinematic) continue;
    if (body->sleeping_) {
      if (!body->supported_) body->WakeUp();
      continue;
    }
    const float limit = settings.sleepSpeed;
    // The same limit serves for linear and angular speed. The slow steps must be consecutive: a
    // single fast or unsupported one starts the count again.
    if (body->supported_ && body->velocity.SqrMagnitude() < limit * limit &&
        body->angularVelocity.SqrMagnitude() < limit * limit) {
      if (++body->restingSteps_ >= settings.sleepSteps) body->Sleep();
    } else {
      body->restingSteps_ = 0;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Contacts

std::vector<PhysicsWorld::PendingEvent> PhysicsWorld::FindContacts() {
  BuildEntries();  // after the pushes, from the transforms as they now stand
  const float offset = settings.contactOffset;

  struct Found {
    Contact contact;
    detail::Separation separation;
  };
  std::vector<Found> found;

  // Only pairs whose bounds meet are looked at (the broad phase).
  std::vector<std::pair<int, int>> near;
  OverlappingPairs(
      entries_.size(), [&](std::size_t i) -> const detail::Aabb& { return entries_[i].bounds; }, offset, near);
  for (const auto& [i, j] : near) {
    const Entry& p = entries_[static_cast<std::size_t>(i)];
    const Entry& q = entries_[static_cast<std::size_t>(j)];
    if (!p.body && !q.body) continue;
    if (p.body && p.body == q.body) continue;
    if (p.body && q.body && Joined(*p.body, *q.body)) continue;
    const bool pFirst = p.collider->serial_ < q.collider->serial_;
    const Entry& a = pFirst ? p : q;
    const Entry& b = pFirst ? q : p;
    const bool trigger = a.collider->isTrigger || b.collider->isTrigger;
    const detail::Separation s = detail::Separate(a.shape, b.shape);
    if (trigger ? s.distance > 0 : s.distance > offset) continue;
    found.push_back({Contact{a.collider->serial_, b.collider->serial_, a.collider, b.collider, trigger}, s});
  }
  std::sort(found.begin(), found.end(),
            [](const Found& l, const Found& r) { return l.contact.Key() < r.contact.Key(); });

  auto qualifies = [&](const Contact& c) {
    const Rigidbody* ba = entries_[static_cast<std::size_t>(c.a->stepIndex_)].body;
    const Rigidbody* bb = entries_[static_cast<std::size_t>(c.b->stepIndex_)].body;
    return (ba || bb) && !(ba && ba == bb) && (c.a->isTrigger || c.b->isTrigger) == c.trigger;
  };
  auto velocityOf = [&](const Collider* c) {
    const Rigidbody* body = entries_[static_cast<std::size_t>(c->stepIndex_)].body;
    return body ? body->stepVelocity_ : Vector3::Zero();
  };
  std::vector<PendingEvent> events;
  auto enter = [&](const Found& f) {
    PendingEvent e;
    e.kind = f.contact.trigger ? PendingEvent::Kind::TriggerEnter : PendingEvent::Kind::CollisionEnter;
    e.a = f.contact.a;
    e.b = f.contact.b;
    e.separation = f.separation;
    e.velocityA = velocityOf(f.contact.a);
    e.velocityB = velocityOf(f.contact.b);
    events.push_back(std::move(e));
  };
  auto leave = [&](const Contact& c) {
    // Only a pair that still qualifies but no longer overlaps reports leaving.
    if (!c.trigger || !qualifies(c)) return;
    PendingEvent e;
    e.kind = PendingEvent::Kind::TriggerExit;
    e.a = c.a;
    e.b = c.b;
    events.push_back(std::move(e));
  };

  std::size_t p = 0;
  std::size_t f = 0;
  while (p < contacts_.size() || f < found.size()) {
    if (f == found.size() || (p < contacts_.size() && contacts_[p].Key() < found[f].contact.Key())) {
      leave(contacts_[p++]);
    } else if (p == contacts_.size() || found[f].contact.Key() < contacts_[p].Key()) {
      enter(found[f++]);
    } else {
      // Same pair: a changed kind ends the old contact silently and begins the new one.
      if (contacts_[p].trigger != found[f].contact.trigger) enter(found[f]);
      ++p;
      ++f;
    }
  }
  contacts_.clear();
  for (const Found& x : found) contacts_.push_back(x.contact);
  return events;
}

void PhysicsWorld::Deliver(const std::vector<PendingEvent>& events) {
  std::vector<Component*> receivers;
  for (const PendingEvent& event : events) {
    // A pair is skipped once an earlier pair's handler has switched either collider off; both
    // sides of a pair that has begun are told.
    if (!event.a || !event.b || event.a->world_ != this || event.b->world_ != this) continue;
    // Both sides get the same event, each with the other's collider as argument.
    for (int side = 0; side < 2; ++side) {
      Collider* self = side == 0 ? event.a.Get() : event.b.Get();
      Collider* other = side == 0 ? event.b.Get() : event.a.Get();
      if (!self->GetGameObject().ActiveInHierarchy()) continue;

      // Gathered before the hooks run, so a component added by a hook is not called for this side.
      receivers.clear();
      Rigidbody* ownBody = self->AttachedRigidbody();
      for (const auto& c : self->GetGameObject().GetComponents<Component>()) receivers.push_back(c);
      // Components on the body's object are told as well when the collider sits on another object;
      // the comparison keeps them from being called twice when it is the same one.
      if (ownBody && &ownBody->GetGameObject() != &self->GetGameObject() &&
          ownBody->GetGameObject().ActiveInHierarchy())
        for (const auto& c : ownBody->GetGameObject().GetComponents<Component>()) receivers.push_back(c);

      switch (event.kind) {
        case PendingEvent::Kind::TriggerEnter:
          for (auto* c : receivers) CallHook(*c, "OnTriggerEnter", [&] { c->OnTriggerEnter(*other); });
          break;
        case PendingEvent::Kind::TriggerExit:
          for (auto* c : receivers) CallHook(*c, "OnTriggerExit", [&] { c->OnTriggerExit(*other); });
          break;
        case PendingEvent::Kind::CollisionEnter: {
          Collision collision;
          collision.collider = other;
          collision.rigidbody = other->AttachedRigidbody();
          collision.gameObject = collision.rigidbody ? &collision.rigidbody->GetGameObject() : &other->GetGameObject();
          collision.transform = &collision.gameObject->GetTransform();
          const Vector3 selfVelocity = side == 0 ? event.velocityA : event.velocityB;
          const Vector3 otherVelocity = side == 0 ? event.velocityB : event.velocityA;
          // The other side's motion as seen from this one: a body falling at (0, -3, 0) onto a
          // static collider is told (0, 3, 0).
          collision.relativeVelocity = otherVelocity - selfVelocity;
          ContactPoint point;
          point.point = event.separation.point;
          // The pair's normal runs from a to b; each side is told the way it is pushed.
          point.normal = side == 0 ? -event.separation.normal : event.separation.normal;
          point.separation = event.separation.distance;
          point.thisCollider = self;
          point.otherCollider = other;
          collision.contacts.push_back(point);
          for (auto* c : receivers) CallHook(*c, "OnCollisionEnter", [&] { c->OnCollisionEnter(collision); });
          break;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Queries

bool PhysicsWorld::Sees(const Collider& collider, std::uint32_t layerMask, QueryTriggers triggers) const {
  const int layer = collider.GetGameObject().LayerNumber();
  // The range check comes first because shifting a 32-bit mask by a negative amount or by 32 or
  // more is undefined.
  if (layer < 0 || layer >= 32 || !((layerMask >> layer) & 1u)) return false;
  if (!collider.isTrigger) return true;
  switch (triggers) {
    case QueryTriggers::UseGlobal:
      return settings.queriesHitTriggers;
    case QueryTriggers::Ignore:
      return false;
    case QueryTriggers::Collide:
      return true;
  }
  return true;
}

// Finds the nearest hit and leaves `hit` untouched when there is none. Each hit shortens the reach
// for the remaining colliders; at equal distance the one registered earlier wins.
bool PhysicsWorld::Raycast(const Vector3& origin, const Vector3& direction, RaycastHit& hit, float maxDistance,
                           std::uint32_t layerMask, QueryTriggers triggers) const {
  const Vector3 dir = direction.Normalized();
  // Written as a negation so that a NaN distance is refused as well.
  if (dir == Vector3::Zero() || !(maxDistance >= 0)) return false;
  Compact();
  bool any = false;
  RaycastHit best;
  best.distance = maxDistance;
  for (Collider* c : colliders_) {
    if (!Sees(*c, layerMask, triggers)) continue;
    const auto h = detail::RayCast(c->WorldShape(), origin, dir, best.distance);
    // The `any` test lets the first hit count even at exactly `maxDistance`.
    if (!h || (any && h->distance >= best.distance)) continue;
    any = true;
    best.distance = h->distance;
    best.normal = h->normal;
    best.point = origin + dir * h->distance;
    best.collider = c;
  }
  if (any) hit = best;
  return any;
}

bool PhysicsWorld::Raycast(const Ray& ray, RaycastHit& hit, float maxDistance, std::uint32_t layerMask,
                           QueryTriggers triggers) const {
  return Raycast(ray.origin, ray.direction, hit, maxDistance, layerMask, triggers);
}

// Passes the full distance for each collider, since all hits are wanted, and returns them nearest
// first.
std::vector<RaycastHit> PhysicsWorld::RaycastAll(const Ray& ray, float maxDistance, std::uint32_t layerMask,
                                                 QueryTriggers triggers) const {
  std::vector<RaycastHit> hits;
  const Vector3 dir = ray.direction.Normalized();
  if (dir == Vector3::Zero() || !(maxDistance >= 0)) return hits;
  Compact();
  for (Collider* c : colliders_) {
    if (!Sees(*c, layerMask, triggers)) continue;
    if (const auto h = detail::RayCast(c->WorldShape(), ray.origin, dir, maxDistance)) {
      RaycastHit hit;
      hit.distance = h->distance;
      hit.normal = h->normal;
      hit.point = ray.origin + dir * h->distance;
      hit.collider = c;
      hits.push_back(hit);
    }
  }
  // Stable, so hits at the same distance stay in registration order.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const RaycastHit& l, const RaycastHit& r) { return l.distance < r.distance; });
  return hits;
}

// Results come in registration order, not by distance, and a collider that just touches the sphere
// is included.
std::vector<Collider*> PhysicsWorld::OverlapSphere(const Vector3& center, float radius, std::uint32_t layerMask,
                                                   QueryTriggers triggers) const {
  std::vector<Collider*> out;
  detail::WorldShape probe;
  probe.a = center;
  // A negative radius is treated as zero, which makes this a test of a single point.
  probe.radius = std::max(0.0f, radius);
  const detail::Aabb probeBounds = probe.Bounds();
  Compact();
  for (Collider* c : colliders_) {
    if (!Sees(*c, layerMask, triggers)) continue;
    const detail::WorldShape shape = c->WorldShape();
    // The cheap box test spares the exact one for colliders that are far off.
    if (!probeBounds.Overlaps(shape.Bounds())) continue;
    if (detail::Separate(probe, shape).distance <= 0) out.push_back(c);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Static shorthands

namespace Physics {

// Looked up on each call, so the shorthands follow whichever runtime is current.
PhysicsWorld& World() { return Runtime::Current().GetService<PhysicsWorld>(); }

bool Raycast(const Ray& ray, RaycastHit& hit, float maxDistance, std::uint32_t layerMask, QueryTriggers triggers) {
  return World().Raycast(ray, hit, maxDistance, layerMask, triggers);
}

bool Raycast(const Vector3& origin, const Vector3& direction, RaycastHit& hit, float maxDistance,
             std::uint32_t layerMask, QueryTriggers triggers) {
  return World().Raycast(origin, direction, hit, maxDistance, layerMask, triggers);
}

std::vector<Collider*> OverlapSphere(const Vector3& center, float radius, std::uint32_t layerMask,
                                     QueryTriggers triggers) {
  return World().OverlapSphere(center, radius, layerMask, triggers);
}

}  // namespace Physics

}  // namespace Engine
