/*
 * Resolves collision layer names to numbers and masks, and keeps an object's effective active
 * state in step with its ancestors. SetActive changes the object's own flag, then RefreshActive
 * walks the subtree and hands the awake, enable, disable and routine-stopping work to the runtime.
 * Attach links a new component to its object before the runtime is told about it.
 */
#include "platform/core/game_object.h"

#include <array>
#include <stdexcept>

#include "platform/core/runtime.h"

namespace Engine {

const std::vector<std::string>& LayerNames() {
  static const std::vector<std::string> names = {"Default",    "TransparentFX", "Ignore Raycast", "Water",
                                                 "UI",         "MouseControl",  "Ground",         "Vehicle",
                                                 "Pedestrian", "Ragdoll"};
  return names;
}

int LayerIndex(std::string_view name) {
  const auto& names = LayerNames();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  return -1;
}

// "Default" is layer 0 and "Water" layer 3, so naming both gives 1 | 8 = 9.
std::uint32_t LayerMask(std::initializer_list<std::string_view> names) {
  std::uint32_t mask = 0;
  for (auto name : names)
    if (int i = LayerIndex(name); i >= 0) mask |= 1u << i;
  return mask;
}

GameObject::GameObject(Runtime& runtime, std::string name, std::uint64_t id)
    : runtime_(&runtime), name_(std::move(name)), id_(id), transform_(*this) {}

GameObject::~GameObject() = default;

void GameObject::SetLayer(std::string_view name) {
  const int index = LayerIndex(name);
  // Throwing before the assignment leaves the old layer in place, so Layer() keeps a valid index.
  if (index < 0) throw std::invalid_argument("unknown layer \"" + std::string(name) + "\"");
  layer_ = index;
}

void GameObject::SetActive(bool active) {
  if (activeSelf_ == active) return;
  activeSelf_ = active;
  const Transform* parent = transform_.Parent();
  RefreshActive(parent ? parent->GetGameObject().ActiveInHierarchy() : true);
}

void GameObject::RefreshActive(bool parentActive) {
  const bool now = parentActive && activeSelf_;
  if (now != activeInHierarchy_ && !removed_) {
    activeInHierarchy_ = now;
    if (now) {
      // Indexed, with the size read again on each pass, because a component added by a hook would
      // invalidate iterators.
      for (std::size_t i = 0; i < components_.size(); ++i) {
        auto* c = components_[i].get();
        if (c->removed_) continue;
        if (!c->awakened_) runtime_->Awaken(*c);
        // The flag is tested again because the awake step may have deactivated this object.
        if (c->enabled_ && activeInHierarchy_) runtime_->Enable(*c);
      }
    } else {
      for (std::size_t i = 0; i < components_.size(); ++i)
        if (!components_[i]->removed_) runtime_->Disable(*components_[i]);
      runtime_->StopOwnedBy(*this);
    }
  }
  // Children follow even when this object's own state did not change (reparenting).
  for (std::size_t i = 0; i < transform_.Children().size(); ++i)
    transform_.Children()[i]->GetGameObject().RefreshActive(activeInHierarchy_);
}

void GameObject::Attach(std::shared_ptr<Component> component) {
  component->gameObject_ = this;
  component->instanceId_ = runtime_->NextId();
  Component& ref = *component;
  // The move empties the pointer, so the reference is taken beforehand.
  components_.push_back(std::move(component));
  runtime_->OnComponentAttached(ref);
}

}  // namespace Engine
