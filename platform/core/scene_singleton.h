#pragma once
/// The scene-singleton rule shared by the game's singletons (LevelController, LevelManager,
/// InputManager, ...): a component registers itself when it is created if no live instance is
/// registered, and is never cleared explicitly. The slot is a weak handle, so once the
/// registered component is removed (its object destroyed, every scene load) the slot reads
/// empty and the next one created takes it.
///
/// Slots belong to a runtime (Runtime::State), not to the process: two runtimes in one process
/// each have their own instance. Instance() reads the slot of Runtime::Current(), the
/// game-facing accessor (runtime.h).

#include "platform/core/component.h"
#include "platform/core/event.h"
#include "platform/core/object.h"
#include "platform/core/runtime.h"

namespace Engine {

/// CRTP mix-in for a component type T:
///     class LevelController : public Engine::Component, public Engine::SceneSingleton<LevelController> {
///       void Awake() override { RegisterInstance(); }
///     };
/// One slot per T and runtime, read on the main thread only.
template <class T>
class SceneSingleton {
 public:
  /// The registered live instance of the current runtime, or null (none created yet, it was
  /// removed, or no runtime exists). Look it up when needed; never keep the pointer across
  /// frames.
  static T* Instance() {
    Runtime* runtime = Runtime::CurrentOrNull();
    return runtime == nullptr ? nullptr : runtime->State<Slot>().instance.Get();
  }
  /// Raised with the new instance each time one takes `runtime`'s slot (for observers such as
  /// the runner's trace, which follow whichever instance is live). Lives as long as `runtime`.
  static Event<T&>& InstanceRegistered(Runtime& runtime) { return runtime.State<Slot>().registered; }

 protected:
  /// From the created hook (Awake): takes its runtime's slot when it holds no live instance.
  /// Returns whether this component is now the instance; a later one leaves the live one
  /// registered.
  bool RegisterInstance() {
    T* self = static_cast<T*>(this);
    Slot& slot = self->GetRuntime().template State<Slot>();
    if (slot.instance) return slot.instance.Get() == self;
    slot.instance = Ref<T>(self);
    slot.registered.Invoke(*self);
    return true;
  }

 private:
  struct Slot {
    Ref<T> instance;
    Event<T&> registered;
  };
};

}  // namespace Engine
