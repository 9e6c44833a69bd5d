/*
 * Stores each pose relative to the parent and works out world values by walking up the parent
 * chain on every read, so moving a parent shows in its children at once. World setters run the
 * other way: they undo the parent's pose and store the local result. SetParent keeps the child's
 * parent pointer and the parent's child list in step, then tells the owning object its new active
 * state.
 */
#include "platform/core/transform.h"

#include <algorithm>

#include "platform/core/game_object.h"
#include "platform/core/log.h"

namespace Engine {
namespace {

// A zero scale component yields 0 instead of infinity or NaN: (4, 5, 6) by (2, 0, 1) gives (2, 0,
// 6).
Vector3 Divide(const Vector3& v, const Vector3& s) {
  auto safe = [](float value, float by) { return by == 0 ? 0.0f : value / by; };
  return {safe(v.x, s.x), safe(v.y, s.y), safe(v.z, s.z)};
}

}  // namespace

Vector3 Transform::TransformPoint(const Vector3& p) const {
  // Scale, then rotate, then offset. Unrotated, with position 1 and scale 2, x = 3 becomes 1 + 2 *
  // 3 = 7 in the parent's space.
  Vector3 inParent = localPosition_ + localRotation_ * Vector3::Scale(localScale_, p);
  return parent_ ? parent_->TransformPoint(inParent) : inParent;
}

Vector3 Transform::InverseTransformPoint(const Vector3& worldPoint) const {
  // Undoes the outermost parent first, then this transform's offset, rotation and scale, the exact
  // reverse of TransformPoint.
  Vector3 inParent = parent_ ? parent_->InverseTransformPoint(worldPoint) : worldPoint;
  return Divide(Quaternion::Inverse(localRotation_) * (inParent - localPosition_), localScale_);
}

Vector3 Transform::TransformVector(const Vector3& v) const {
  Vector3 inParent = localRotation_ * Vector3::Scale(localScale_, v);
  return parent_ ? parent_->TransformVector(inParent) : inParent;
}

Vector3 Transform::Position() const { return parent_ ? parent_->TransformPoint(localPosition_) : localPosition_; }

void Transform::SetPosition(const Vector3& worldPosition) {
  localPosition_ = parent_ ? parent_->InverseTransformPoint(worldPosition) : worldPosition;
}

Quaternion Transform::Rotation() const { return parent_ ? parent_->Rotation() * localRotation_ : localRotation_; }

void Transform::SetRotation(const Quaternion& worldRotation) {
  const Quaternion q = Quaternion::Normalize(worldRotation);
  // World rotation is parent * local, so the parent's inverse must multiply from the left;
  // quaternion products do not commute.
  localRotation_ = parent_ ? Quaternion::Normalize(Quaternion::Inverse(parent_->Rotation()) * q) : q;
}

Vector3 Transform::LossyScale() const {
  return parent_ ? Vector3::Scale(parent_->LossyScale(), localScale_) : localScale_;
}

void Transform::Translate(const Vector3& delta, Space space) {
  // TransformDirection only rotates, so a Self delta follows the object's axes but keeps its
  // length in world units whatever the scale.
  if (space == Space::Self)
    SetPosition(Position() + TransformDirection(delta));
  else
    SetPosition(Position() + delta);
}

void Transform::Rotate(const Vector3& eulerDegrees, Space space) {
  const Quaternion r = Quaternion::Euler(eulerDegrees);
  // Multiplying on the right turns about the object's own axes; multiplying the world rotation on
  // the left turns about the world's.
  if (space == Space::Self)
    SetLocalRotation(localRotation_ * r);
  else
    SetRotation(r * Rotation());
}

void Transform::Rotate(const Vector3& axis, float degrees, Space space) {
  const Quaternion r = Quaternion::AngleAxis(degrees, axis);
  if (space == Space::Self)
    SetLocalRotation(localRotation_ * r);
  else
    SetRotation(r * Rotation());
}

void Transform::LookAt(const Vector3& worldTarget, const Vector3& worldUp) {
  const Vector3 direction = worldTarget - Position();
  // A target at the object's own position gives no direction, so the rotation stays as it was.
  if (direction.SqrMagnitude() == 0) return;
  SetRotation(Quaternion::LookRotation(direction, worldUp));
}

Transform& Transform::Root() {
  Transform* t = this;
  while (t->parent_) t = t->parent_;
  return *t;
}

Transform* Transform::GetChild(int index) const {
  if (index < 0 || index >= ChildCount()) return nullptr;
  return children_[static_cast<std::size_t>(index)];
}

Transform* Transform::Find(std::string_view path) const {
  const auto slash = path.find('/');
  const std::string_view head = path.substr(0, slash);
  for (auto* child : children_) {
    if (child->GetGameObject().Name() != head) continue;
    if (slash == std::string_view::npos) return child;
    // With siblings that share a name, a failed search under one moves on to the next. "a/b" looks
    // for "b" under each child named "a".
    if (auto* found = child->Find(path.substr(slash + 1))) return found;
  }
  return nullptr;
}

int Transform::GetSiblingIndex() const {
  if (!parent_) return 0;
  const auto& siblings = parent_->children_;
  return static_cast<int>(std::find(siblings.begin(), siblings.end(), this) - siblings.begin());
}

bool Transform::IsChildOf(const Transform& ancestor) const {
  // Starts at this transform itself, so a transform counts as its own child; SetParent relies on
  // that to refuse itself as parent.
  for (const Transform* t = this; t; t = t->parent_)
    if (t == &ancestor) return true;
  return false;
}

void Transform::DetachFromParent() {
  if (!parent_) return;
  std::erase(parent_->children_, this);
  parent_ = nullptr;
}

void Transform::SetParent(Transform* parent, bool worldPositionStays) {
  if (parent == parent_) return;
  if (parent && parent->IsChildOf(*this)) {
    Log::Error("SetParent refused: '" + owner_->Name() +
               "' cannot become a child of itself or of "
               "one of its children");
    return;
  }
  // The world pose must be read before detaching, because it is derived through the old parent.
  const Vector3 worldPosition = Position();
  const Quaternion worldRotation = Rotation();
  const Vector3 worldScale = LossyScale();
  DetachFromParent();
  parent_ = parent;
  if (parent_) parent_->children_.push_back(this);
  if (worldPositionStays) {
    SetPosition(worldPosition);
    SetRotation(worldRotation);
    // A world scale of 2 under a parent of world scale 4 is stored as 0.5.
    localScale_ = parent_ ? Divide(worldScale, parent_->LossyScale()) : worldScale;
  }
  // A root has no parent to switch it off, so it is refreshed as if under an active one.
  owner_->RefreshActive(parent_ ? parent_->GetGameObject().ActiveInHierarchy() : true);
}

}  // namespace Engine
