#pragma once
/// Components: behaviour attached to one scene object, called by the runtime's lifecycle.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/component_state.h"
#include "platform/core/object.h"
#include "platform/core/routine.h"

namespace Engine {

class GameObject;
class Transform;
class Runtime;
class Collider;
struct Collision;
struct PointerEventData;
struct RoutineState;

/// A component. Belongs to exactly one GameObject for its whole life (the object owns it).
///
/// Hooks (all optional, called by the engine on the main thread):
/// - Awake: once, inside creation when the object is active in the hierarchy, otherwise when
///   it first becomes active.
/// - OnEnable / OnDisable: when the component starts / stops being enabled on an active object.
/// - Start: once, before the component's first per-frame or physics hook.
/// - Update: every frame; FixedUpdate: every physics step.
/// - Contacts, pointer events, application pause/focus/quit, and OnDestroy at removal.
class Component : public Object {
 public:
  Component() = default;
  ~Component() override;

  GameObject& GetGameObject() const { return *gameObject_; }
  Transform& GetTransform() const;
  Runtime& GetRuntime() const;
  /// Name of the owning object.
  const std::string& Name() const;

  /// The enabled flag. Disabling stops the per-frame hooks but not the component's routines.
  bool IsEnabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  /// Enabled and on an object active in the hierarchy.
  bool IsActiveAndEnabled() const { return activeAndEnabled_; }

  /// Starts `routine` owned by this component: it runs at once up to its first yield and stops
  /// when the object is destroyed or deactivated. On an inactive object nothing runs and an
  /// error is logged (an empty handle is returned).
  RoutineHandle StartRoutine(Routine routine);
  /// Stops one routine (any owner); empty handles are ignored.
  void StopRoutine(const RoutineHandle& handle);
  /// Stops every routine this component owns.
  void StopAllRoutines();

  template <class T>
  T* GetComponent() const;
  template <class T>
  std::vector<T*> GetComponents() const;
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const;
  template <class T>
  std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const;
  template <class T>
  T* GetComponentInParent() const;

  /// The component's type name as scene files and snapshots spell it.
  virtual std::string TypeName() const;
  /// Fills what a snapshot shows of this component (nothing by default).
  virtual void DescribeState(ComponentState&) const {}

  // ---- hooks, called by the engine ----
  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void OnDisable() {}
  virtual void Start() {}
  /// The base versions of Update and FixedUpdate only record that the type has no such hook, so
  /// the frame loop skips it from then on; an override must not call them.
  virtual void Update();
  virtual void FixedUpdate();
  virtual void OnTriggerEnter(Collider& /*other*/) {}
  virtual void OnTriggerExit(Collider& /*other*/) {}
  virtual void OnCollisionEnter(const Collision& /*collision*/) {}
  virtual void OnBeginDrag(const PointerEventData& /*event*/) {}
  virtual void OnDrag(const PointerEventData& /*event*/) {}
  virtual void OnEndDrag(const PointerEventData& /*event*/) {}
  virtual void OnPointerDown(const PointerEventData& /*event*/) {}
  virtual void OnPointerUp(const PointerEventData& /*event*/) {}
  virtual void OnPointerClick(const PointerEventData& /*event*/) {}
  virtual void OnApplicationPause(bool /*paused*/) {}
  virtual void OnApplicationFocus(bool /*focused*/) {}
  virtual void OnApplicationQuit() {}
  virtual void OnDestroy() {}

  /// Creation-order number, unique within the runtime (stable per-frame order).
  std::uint64_t InstanceId() const { return instanceId_; }
  /// True once Destroy has been asked for this component or its object.
  bool IsDestroying() const { return destroying_; }

 private:
  friend class GameObject;
  friend class Runtime;
  friend class RoutineScheduler;

  // First, next to the virtual table pointer the frame loops call through: what they test.
  bool updateReady_ = false;       // started_ && activeAndEnabled_ && hasUpdate_ && !removed_
  bool fixedUpdateReady_ = false;  // the same with hasFixedUpdate_
  GameObject* gameObject_ = nullptr;
  std::uint64_t instanceId_ = 0;
  bool enabled_ = true;
  bool awakened_ = false;
  bool started_ = false;
  bool startQueued_ = false;
  bool activeAndEnabled_ = false;  // OnEnable has run and OnDisable has not since
  bool destroying_ = false;
  bool removed_ = false;
  bool hasUpdate_ = true;
  bool hasFixedUpdate_ = true;
  void RefreshReady() {
    updateReady_ = started_ && activeAndEnabled_ && hasUpdate_ && !removed_;
    fixedUpdateReady_ = started_ && activeAndEnabled_ && hasFixedUpdate_ && !removed_;
  }
  std::vector<std::weak_ptr<RoutineState>> routines_;  // started with this owner
};

/// Logs the exception being handled as an exception entry naming the component's type, the hook
/// and the object ("Type.Hook on 'Name': what"). Call only inside a catch block.
[[gnu::cold, gnu::noinline]] void LogHookFailure(const Component& component, const char* hook);

/// Runs one hook call of `component`; an escaping exception is logged and ends only that call.
template <class Fn>
void CallHook(const Component& component, const char* hook, Fn&& fn) {
  try {
    fn();
  } catch (...) {
    LogHookFailure(component, hook);
  }
}

}  // namespace Engine
