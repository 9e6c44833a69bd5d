#include "platform/physics/joint.h"

#include <algorithm>
#include <cmath>

#include "platform/core/game_object.h"
#include "platform/core/runtime.h"
#include "platform/physics/physics_world.h"
#include "platform/physics/rigidbody.h"

namespace Engine {
namespace {

// Corrections smaller than these are left alone, so the rounding of a figure at rest never
// wakes its sleeping bodies: world units for anchors, degrees for swings.
constexpr float kAnchorSlack = 1e-4f;
constexpr float kSwingSlack = 1e-2f;
// A zero or negative mass would make a body infinitely light; as for forces, clamp it.
constexpr float kMinimumMass = 1e-7f;

Vector3 AnyPerpendicular(const Vector3& v) {
  const Vector3 c = Vector3::Cross(v, std::fabs(v.x) < 0.9f ? Vector3::Right() : Vector3::Up());
  return c.Normalized();
}

// The projection passes run a few hundred small rotations per figure and step: inline single
// precision here (the engine's math rounds through double, out of line), which is plenty for
// corrections of a fraction of a degree applied to poses that are stored as floats anyway.
inline Vector3 Rotate(const Quaternion& q, const Vector3& v) {
  // v + 2w(u x v) + 2u x (u x v), with u the vector part.
  const Vector3 u{q.x, q.y, q.z};
  const Vector3 uv = Vector3::Cross(u, v);
  const Vector3 uuv = Vector3::Cross(u, uv);
  return v + uv * (2.0f * q.w) + uuv * 2.0f;
}

inline Quaternion Multiply(const Quaternion& a, const Quaternion& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
          a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

/// `q` scaled to unit length; the identity when it has none.
inline Quaternion Unit(const Quaternion& q) {
  const float length = std::sqrt(Quaternion::Dot(q, q));
  if (!(length > 0.0f) || !std::isfinite(length)) return Quaternion::Identity();
  const float inv = 1.0f / length;
  return {q.x * inv, q.y * inv, q.z * inv, q.w * inv};
}

/// `v` scaled to unit length; zero when it has none.
inline Vector3 Unit(const Vector3& v) {
  const float length = std::sqrt(v.SqrMagnitude());
  return length > 0.0f ? v * (1.0f / length) : Vector3::Zero();
}

/// The rotation by `rotationVector` (axis times radians) for the small turns of one pass: the
/// first-order quaternion, normalized (exact to the square of the angle).
inline Quaternion SmallTurn(const Vector3& rotationVector) {
  return Unit(Quaternion{rotationVector.x * 0.5f, rotationVector.y * 0.5f, rotationVector.z * 0.5f, 1.0f});
}

}  // namespace

Rigidbody* BallJoint::Body() const { return GetComponent<Rigidbody>(); }

float BallJoint::AnchorError() const {
  if (!setUp_) return 0;
  const Rigidbody* own = Body();
  if (!own) return 0;
  const Vector3 a = own->GetTransform().TransformPoint(anchor);
  Vector3 b = connectedAnchor;
  if (!toWorld_) {
    const Rigidbody* other = connectedBody.Get();
    if (!other) return 0;
    b = other->GetTransform().TransformPoint(connectedAnchor);
  }
  return (b - a).Magnitude();
}

void BallJoint::OnEnable() {
  setUp_ = false;
  GetRuntime().GetService<PhysicsWorld>().Register(*this);
}

void BallJoint::OnDisable() {
  if (world_) world_->Unregister(*this);
}

// ---------------------------------------------------------------------------------------------
// The world's side: registration, setup and the projection passes.

void PhysicsWorld::Register(BallJoint& joint) {
  if (joint.world_ == this) return;
  joint.world_ = this;
  joint.worldSlot_ = joints_.size();
  joints_.push_back(&joint);
}

void PhysicsWorld::Unregister(BallJoint& joint) {
  if (joint.world_ != this) return;
  joint.world_ = nullptr;
  joints_[joint.worldSlot_] = nullptr;
  holes_ = true;
}

void PhysicsWorld::SetUpJoints() {
  jointPairs_.clear();
  for (BallJoint* joint : joints_) {
    const Rigidbody* own = joint->Body();
    const Rigidbody* other = joint->connectedBody.Get();
    if (!joint->setUp_ && own) {
      const Transform& t = own->GetTransform();
      joint->toWorld_ = other == nullptr;
      const Vector3 worldAnchor = t.TransformPoint(joint->anchor);
      const Vector3 worldAxis = (t.Rotation() * joint->axis).Normalized();
      if (joint->toWorld_) {
        if (joint->autoConfigureConnectedAnchor) joint->connectedAnchor = worldAnchor;
        joint->restAxis_ = worldAxis;
      } else {
        const Transform& o = other->GetTransform();
        if (joint->autoConfigureConnectedAnchor) joint->connectedAnchor = o.InverseTransformPoint(worldAnchor);
        joint->restAxis_ = Quaternion::Inverse(o.Rotation()) * worldAxis;
      }
      joint->setUp_ = true;
    }
    if (own && other) jointPairs_.emplace_back(std::min(own, other), std::max(own, other));
  }
  std::sort(jointPairs_.begin(), jointPairs_.end());
}

bool PhysicsWorld::Joined(const Rigidbody& a, const Rigidbody& b) const {
  if (jointPairs_.empty()) return false;
  const std::pair<const Rigidbody*, const Rigidbody*> key{std::min(&a, &b), std::max(&a, &b)};
  return std::binary_search(jointPairs_.begin(), jointPairs_.end(), key);
}

void PhysicsWorld::SolveJoints(float step, bool beforeContacts) {
  if (joints_.empty() || step <= 0) return;
  // The passes work on a copy of the poses of the bodies involved and write the moved ones
  // back once at the end, so the transform hierarchy is not walked in every pass.
  struct Slot {
    Rigidbody* body = nullptr;
    Vector3 position;
    Quaternion rotation;
    Vector3 scale;  // world scale, for the anchors
    Vector3 startPosition;
    Quaternion startRotation;
    float invMass = 0;  // 0: immovable
    bool moved = false;
    int version = 0;  // bumped by every change of the pose in the passes
  };
  std::vector<Slot> slots;
  slots.reserve(2 * joints_.size());
  std::vector<int> slotOfStep(bodies_.size(), -1);
  auto slotOf = [&](Rigidbody* body) -> int {
    if (!body) return -1;
    const bool registered = body->world_ == this && body->stepIndex_ >= 0 &&
                            static_cast<std::size_t>(body->stepIndex_) < bodies_.size() &&
                            bodies_[static_cast<std::size_t>(body->stepIndex_)] == body;
    if (registered && slotOfStep[static_cast<std::size_t>(body->stepIndex_)] >= 0)
      return slotOfStep[static_cast<std::size_t>(body->stepIndex_)];
    if (!registered)
      for (std::size_t i = 0; i < slots.size(); ++i)
        if (slots[i].body == body) return static_cast<int>(i);
    const Transform& t = body->GetTransform();
    Slot slot;
    slot.body = body;
    slot.position = slot.startPosition = t.Position();
    slot.rotation = slot.startRotation = t.Rotation();
    slot.scale = t.LossyScale();
    if (registered && !body->isKinematic) slot.invMass = 1.0f / std::max(body->mass, kMinimumMass);
    slots.push_back(slot);
    const int index = static_cast<int>(slots.size()) - 1;
    if (registered) slotOfStep[static_cast<std::size_t>(body->stepIndex_)] = index;
    return index;
  };
  struct Link {
    BallJoint* joint;
    int a;
    int b;  // -1: the world
    // The versions of the two poses at which this joint last found nothing to correct: while
    // neither pose changes it would find nothing again, so a settled figure costs no math.
    int settledA = -1;
    int settledB = -1;
    float limit = 180.0f;    // the swing limit, degrees, clamped to 0..180
    float cosLimit = -1.0f;  // its cosine, raised a little (see below)
  };
  std::vector<Link> links;
  links.reserve(joints_.size());
  for (BallJoint* joint : joints_) {
    if (!joint->setUp_) continue;
    const int a = slotOf(joint->Body());
    if (a < 0) continue;
    int b = -1;
    if (!joint->toWorld_) {
      b = slotOf(joint->connectedBody.Get());
      if (b < 0) continue;  // the connected body is gone: slack
    }
    if (slots[static_cast<std::size_t>(a)].invMass + (b < 0 ? 0.0f : slots[static_cast<std::size_t>(b)].invMass) <= 0)
      continue;
    Link link{joint, a, b};
    link.limit = std::clamp(joint->swingLimit, 0.0f, 180.0f);
    // Raised by more than float rounding, so the cheap test counts a joint as inside only when
    // it surely is: it never skips a correction the angle would ask for.
    link.cosLimit = std::cos(link.limit * Mathf::Deg2Rad) + 1e-6f;
    links.push_back(link);
  }
  if (links.empty()) return;

  auto pointOf = [](const Slot& s, const Vector3& local) {
    return s.position + Rotate(s.rotation, Vector3::Scale(s.scale, local));
  };
  auto turn = [](Slot& s, const Quaternion& q) {
    s.rotation = Unit(Multiply(q, s.rotation));
    s.moved = true;
    ++s.version;
  };
  auto turnBy = [](const Vector3& rotationVector) {
    if (rotationVector.SqrMagnitude() < 1e-18f) return Quaternion::Identity();
    return SmallTurn(rotationVector);
  };
  Slot world;  // the immovable side of a joint to the world

  // The last passes leave the swing limits alone: where limits and anchors pull against each
  // other in a chain, the anchors win (a gap shows, a degree of swing does not).
  const int passes = BallJoint::kJointPasses + BallJoint::kAnchorOnlyPasses;
  for (int pass = 0; pass < passes; ++pass) {
    const bool swings = pass < BallJoint::kJointPasses;
    // A pass that moves nothing leaves every later pass the same poses to find nothing in.
    bool changed = false;
    for (Link& link : links) {
      const BallJoint& joint = *link.joint;
      Slot& a = slots[static_cast<std::size_t>(link.a)];
      Slot& b = link.b < 0 ? world : slots[static_cast<std::size_t>(link.b)];
      if (link.settledA == a.version && link.settledB == b.version) continue;
      const float wSum = a.invMass + b.invMass;
      bool corrected = false;

      // Swing limit: turn the two bodies so the axis comes back inside the cone.
      if (swings && joint.swingLimit < 180.0f) {
        const Vector3 axisA = Unit(Rotate(a.rotation, joint.axis));
        const Vector3 axisB = link.b < 0 ? joint.restAxis_ : Unit(Rotate(b.rotation, joint.restAxis_));
        // Inside the cone (the common case) needs no angle: compare the cosines first.
        const bool inside = Vector3::Dot(axisA, axisB) >= link.cosLimit;
        const float excess = inside ? 0.0f : Vector3::Angle(axisA, axisB) - link.limit;
        if (excess > kSwingSlack) {
          Vector3 n = Vector3::Cross(axisA, axisB);
          n = n.SqrMagnitude() > 1e-12f ? n.Normalized() : AnyPerpendicular(axisA);
          if (a.invMass > 0) turn(a, Quaternion::AngleAxis(excess * a.invMass / wSum, n));
          if (b.invMass > 0) turn(b, Quaternion::AngleAxis(-excess * b.invMass / wSum, n));
          corrected = true;
        }
      }

      // Anchors: move and turn both bodies so the two anchor points meet.
      const Vector3 pA = pointOf(a, joint.anchor);
      const Vector3 pB = link.b < 0 ? joint.connectedAnchor : pointOf(b, joint.connectedAnchor);
      const Vector3 error = pB - pA;
      const float c = error.Magnitude();
      if (c <= kAnchorSlack) {
        // Settled only when the swing limit was looked at too (the anchor-only passes come
        // last, so a joint settled in them is not looked at with its limit again).
        if (!corrected) {
          link.settledA = a.version;
          link.settledB = b.version;
        }
        changed |= corrected;
        continue;
      }
      changed = true;
      const Vector3 n = error / c;
      const Vector3 rA = pA - a.position;
      const Vector3 rB = link.b < 0 ? Vector3::Zero() : pB - b.position;
      // Generalized inverse masses along n, the mass standing in for the inertia.
      const float wA = a.invMass * (1.0f + Vector3::Cross(rA, n).SqrMagnitude());
      const float wB = b.invMass * (1.0f + Vector3::Cross(rB, n).SqrMagnitude());
      const Vector3 p = n * (c / (wA + wB));
      if (a.invMass > 0) {
        a.position += p * a.invMass;
        ++a.version;
        turn(a, turnBy(Vector3::Cross(rA, p) * a.invMass));
      }
      if (b.invMass > 0) {
        b.position -= p * b.invMass;
        ++b.version;
        turn(b, turnBy(Vector3::Cross(rB, p) * -b.invMass));
      }
    }
    if (!changed) break;
  }

  // Write back parents before children (a child's world pose is set relative to its parent's
  // new one), keeping the poses of dynamic bodies nested below a moved one.
  struct Write {
    int depth;
    Transform* transform;
    Vector3 position;
    Quaternion rotation;
  };
  std::vector<Write> writes;
  auto depthOf = [](const Transform& t) {
    int depth = 0;
    for (const Transform* p = t.Parent(); p; p = p->Parent()) ++depth;
    return depth;
  };
  std::vector<char> written(bodies_.size(), 0);
  for (const Slot& s : slots) {
    if (!s.moved || s.invMass <= 0) continue;
    const auto index = static_cast<std::size_t>(s.body->stepIndex_);
    written[index] = 1;
    if (s.body->sleeping_) s.body->WakeUp();
    writes.push_back({depthOf(s.body->GetTransform()), &s.body->GetTransform(), s.position, s.rotation});
  }
  for (const Slot& s : slots) {
    if (!s.moved || s.invMass <= 0) continue;
    for (std::size_t j : nestedBelow_[static_cast<std::size_t>(s.body->stepIndex_)]) {
      if (written[j]) continue;
      written[j] = 1;
      Transform& t = bodies_[j]->GetTransform();
      writes.push_back({depthOf(t), &t, t.Position(), t.Rotation()});
    }
  }
  std::stable_sort(writes.begin(), writes.end(), [](const Write& l, const Write& r) { return l.depth < r.depth; });
  for (const Write& w : writes) w.transform->SetPositionAndRotation(w.position, w.rotation);

  // What the passes moved becomes velocity, so the pull carries on into the next step.
  const float inv = 1.0f / step;
  for (const Slot& s : slots) {
    if (!s.moved || s.invMass <= 0) continue;
    Rigidbody& body = *s.body;
    body.velocity += (s.position - s.startPosition) * inv;
    Quaternion q = s.rotation * Quaternion::Inverse(s.startRotation);
    if (q.w < 0) q = Quaternion{-q.x, -q.y, -q.z, -q.w};
    const Vector3 v{q.x, q.y, q.z};
    const float sine = v.Magnitude();
    if (sine > 1e-9f) body.angularVelocity += v / sine * (2.0f * std::atan2(sine, q.w) * inv);
    if (beforeContacts) body.stepVelocity_ = body.velocity;
  }
}

}  // namespace Engine
