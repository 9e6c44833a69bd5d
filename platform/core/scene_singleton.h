#pragma once
/// The scene-singleton rule shared by the game's singletons (LevelController, LevelManager,
/// InputManager, ...): a component registers itself when it is created if no live instance is
/// registered, and is never cleared explicitly. The slot is a weak handle, so once the
/// registered component is removed (its object destroyed, every scene load) the slot reads
/// empty and the next one created takes it.

#include "platform/core/event.h"
#include "platform/core/object.h"

namespace Engine {

/// CRTP mix-in for a component type T:
///     class LevelController : public Engine::Component, public Engine::SceneSingleton<LevelController> {
///       void Awake() override { RegisterInstance(); }
///     };
/// One slot per T for the whole process (all runtimes), read on the main thread only.
template <class T>
class SceneSingleton {
 public:
  /// The registered live instance, or null (none created yet, or it was removed). Look it up
  /// when needed; never keep the pointer across frames.
  static T* Instance() { return slot_.Get(); }
  /// Raised with the new instance each time one takes the slot (for observers such as the
  /// runner's trace, which follow whichever instance is live). Process-wide, like the slot.
  static Event<T&>& InstanceRegistered() {
    static Event<T&> registered;
    return registered;
  }

 protected:
  /// From the created hook (Awake): takes the slot when it holds no live instance. Returns
  /// whether this component is now the instance; a later one leaves the live one registered.
  bool RegisterInstance() {
    T* self = static_cast<T*>(this);
    if (slot_) return slot_.Get() == self;
    slot_ = Ref<T>(self);
    InstanceRegistered().Invoke(*self);
    return true;
  }

 private:
  static inline Ref<T> slot_;
};

}  // namespace Engine
