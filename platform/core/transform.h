#pragma once
/// The transform of a scene object: local position, rotation and scale under a parent.

#include <string_view>
#include <vector>

#include "platform/core/math.h"

namespace Engine {

class GameObject;

/// Space for Translate and Rotate.
enum class Space { Self, World };

/// Position, rotation and scale of one GameObject relative to its parent. World values are
/// derived through the parents on each read; setters convert back to local values.
class Transform {
 public:
  explicit Transform(GameObject& owner) : owner_(&owner) {}
  Transform(const Transform&) = delete;
  Transform& operator=(const Transform&) = delete;

  GameObject& GetGameObject() const { return *owner_; }

  Vector3 LocalPosition() const { return localPosition_; }
  void SetLocalPosition(const Vector3& p) { localPosition_ = p; }
  Quaternion LocalRotation() const { return localRotation_; }
  void SetLocalRotation(const Quaternion& q) { localRotation_ = Quaternion::Normalize(q); }
  Vector3 LocalScale() const { return localScale_; }
  void SetLocalScale(const Vector3& s) { localScale_ = s; }
  /// Degrees, each in 0..360.
  Vector3 LocalEulerAngles() const { return localRotation_.EulerAngles(); }
  void SetLocalEulerAngles(const Vector3& degrees) { localRotation_ = Quaternion::Euler(degrees); }

  Vector3 Position() const;
  void SetPosition(const Vector3& worldPosition);
  Quaternion Rotation() const;
  void SetRotation(const Quaternion& worldRotation);
  /// World Euler angles in degrees, each in 0..360.
  Vector3 EulerAngles() const { return Rotation().EulerAngles(); }
  void SetEulerAngles(const Vector3& degrees) { SetRotation(Quaternion::Euler(degrees)); }
  /// World scale as the product of the scales up the chain (ignores skew).
  Vector3 LossyScale() const;
  void SetPositionAndRotation(const Vector3& p, const Quaternion& q) {
    SetPosition(p);
    SetRotation(q);
  }

  Vector3 Forward() const { return Rotation() * Vector3::Forward(); }
  Vector3 Right() const { return Rotation() * Vector3::Right(); }
  Vector3 Up() const { return Rotation() * Vector3::Up(); }
  /// Turns the object so its forward axis points along `direction` (world up kept up).
  void SetForward(const Vector3& direction) { SetRotation(Quaternion::LookRotation(direction)); }

  void Translate(const Vector3& delta, Space space = Space::Self);
  void Rotate(const Vector3& eulerDegrees, Space space = Space::Self);
  void Rotate(const Vector3& axis, float degrees, Space space = Space::Self);
  /// Turns forward towards `worldTarget`, keeping `worldUp` as the up hint.
  void LookAt(const Vector3& worldTarget, const Vector3& worldUp = Vector3::Up());
  void LookAt(const Transform& target, const Vector3& worldUp = Vector3::Up()) { LookAt(target.Position(), worldUp); }

  Vector3 TransformPoint(const Vector3& localPoint) const;
  Vector3 InverseTransformPoint(const Vector3& worldPoint) const;
  Vector3 TransformDirection(const Vector3& localDirection) const { return Rotation() * localDirection; }
  Vector3 InverseTransformDirection(const Vector3& worldDirection) const {
    return Quaternion::Inverse(Rotation()) * worldDirection;
  }
  Vector3 TransformVector(const Vector3& localVector) const;

  Transform* Parent() const { return parent_; }
  /// Reparents (null = root). With `worldPositionStays` the world pose is kept.
  /// Refused (logged, nothing changes) when `parent` is this transform or one of its children.
  void SetParent(Transform* parent, bool worldPositionStays = true);
  Transform& Root();
  int ChildCount() const { return static_cast<int>(children_.size()); }
  Transform* GetChild(int index) const;
  const std::vector<Transform*>& Children() const { return children_; }
  /// Child by name, or by a "a/b/c" path of names, direct children first; null when absent.
  Transform* Find(std::string_view path) const;
  int GetSiblingIndex() const;
  bool IsChildOf(const Transform& ancestor) const;

 private:
  friend class GameObject;
  friend class Runtime;
  void DetachFromParent();

  GameObject* owner_;
  Transform* parent_ = nullptr;
  std::vector<Transform*> children_;  // owned by the runtime; removed before they die
  Vector3 localPosition_{};
  Quaternion localRotation_{};
  Vector3 localScale_{1, 1, 1};
};

}  // namespace Engine
