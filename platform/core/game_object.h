#pragma once
/// Scene objects: name, tag, layer, active flags, transform and an ordered list of components.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/detail/component_allocation.h"
#include "platform/core/object.h"
#include "platform/core/transform.h"

namespace Engine {

class Runtime;

/// Names of the collision layers, index = layer number. Fixed list.
const std::vector<std::string>& LayerNames();
/// Layer number of `name`, or -1 when no layer has that name.
int LayerIndex(std::string_view name);
/// Bit mask of the named layers (unknown names contribute nothing).
std::uint32_t LayerMask(std::initializer_list<std::string_view> names);

/// A scene object. Created by the runtime (Runtime::CreateObject / Instantiate), owned by it,
/// referred to elsewhere by Ref<GameObject>.
class GameObject final : public Object {
 public:
  GameObject(Runtime& runtime, std::string name, std::uint64_t id);
  ~GameObject() override;

  Runtime& GetRuntime() const { return *runtime_; }
  Transform& GetTransform() { return transform_; }
  const Transform& GetTransform() const { return transform_; }

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  const std::string& Tag() const { return tag_; }
  void SetTag(std::string tag) { tag_ = std::move(tag); }
  bool CompareTag(std::string_view tag) const { return tag_ == tag; }
  /// Layer name, one of LayerNames(); "Default" unless set.
  const std::string& Layer() const { return LayerNames()[static_cast<std::size_t>(layer_)]; }
  int LayerNumber() const { return layer_; }
  /// Sets the layer by name; throws std::invalid_argument for a name not in LayerNames().
  void SetLayer(std::string_view name);

  bool ActiveSelf() const { return activeSelf_; }
  /// Active itself and every ancestor active.
  bool ActiveInHierarchy() const { return activeInHierarchy_; }
  /// Sets the own active flag. Deactivating runs OnDisable of the subtree's enabled components
  /// and stops the routines they own; activating runs pending Awake and OnEnable hooks.
  void SetActive(bool active);

  /// Adds a component of type T constructed from `args`; returns it (owned by this object).
  template <class T, class... Args>
  T& AddComponent(Args&&... args) {
    static_assert(std::is_base_of_v<Component, T>);
    auto component = std::allocate_shared<T>(detail::CacheLineAllocator<T>{}, std::forward<Args>(args)...);
    T& ref = *component;
    Attach(std::move(component));
    return ref;
  }

  template <class T>
  T* GetComponent() const {
    for (auto& c : components_)
      if (auto* typed = dynamic_cast<T*>(c.get()); typed && !c->removed_) return typed;
    return nullptr;
  }
  template <class T>
  std::vector<T*> GetComponents() const {
    std::vector<T*> out;
    for (auto& c : components_)
      if (auto* typed = dynamic_cast<T*>(c.get()); typed && !c->removed_) out.push_back(typed);
    return out;
  }
  /// This object first, then its descendants depth first; inactive ones only when asked.
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const {
    if (!includeInactive && !activeInHierarchy_) return nullptr;
    if (auto* own = GetComponent<T>()) return own;
    for (auto* child : transform_.Children())
      if (auto* found = child->GetGameObject().GetComponentInChildren<T>(includeInactive)) return found;
    return nullptr;
  }
  template <class T>
  std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const {
    std::vector<T*> out;
    CollectInChildren<T>(out, includeInactive);
    return out;
  }
  /// This object first, then its ancestors.
  template <class T>
  T* GetComponentInParent() const {
    for (const Transform* t = &transform_; t; t = t->Parent())
      if (auto* found = t->GetGameObject().GetComponent<T>()) return found;
    return nullptr;
  }

  const std::vector<std::shared_ptr<Component>>& Components() const { return components_; }

  /// Creation-order number, unique within the runtime.
  std::uint64_t InstanceId() const { return id_; }
  /// True once Destroy has been asked for this object (it is removed at the end of the frame).
  bool IsDestroying() const { return destroying_; }
  /// True when marked to survive scene loads (only root objects can be).
  bool SurvivesSceneLoads() const { return dontDestroyOnLoad_; }

 private:
  friend class Runtime;
  friend class Transform;
  friend class Component;

  void Attach(std::shared_ptr<Component> component);
  /// Recomputes activeInHierarchy for this subtree and runs the enable/disable consequences.
  void RefreshActive(bool parentActive);

  template <class T>
  void CollectInChildren(std::vector<T*>& out, bool includeInactive) const {
    if (!includeInactive && !activeInHierarchy_) return;
    for (auto* c : GetComponents<T>()) out.push_back(c);
    for (auto* child : transform_.Children()) child->GetGameObject().CollectInChildren<T>(out, includeInactive);
  }

  Runtime* runtime_;
  std::string name_;
  std::string tag_ = "Untagged";
  int layer_ = 0;
  std::uint64_t id_;
  bool activeSelf_ = true;
  bool activeInHierarchy_ = true;
  bool destroying_ = false;
  bool removed_ = false;
  bool dontDestroyOnLoad_ = false;
  int sceneGeneration_ = 0;  // scene load in which the object was created
  Transform transform_;
  std::vector<std::shared_ptr<Component>> components_;
};

template <class T>
T* Component::GetComponent() const {
  return gameObject_->GetComponent<T>();
}
template <class T>
std::vector<T*> Component::GetComponents() const {
  return gameObject_->GetComponents<T>();
}
template <class T>
T* Component::GetComponentInChildren(bool includeInactive) const {
  return gameObject_->GetComponentInChildren<T>(includeInactive);
}
template <class T>
std::vector<T*> Component::GetComponentsInChildren(bool includeInactive) const {
  return gameObject_->GetComponentsInChildren<T>(includeInactive);
}
template <class T>
T* Component::GetComponentInParent() const {
  return gameObject_->GetComponentInParent<T>();
}

}  // namespace Engine
