#pragma once
/// Base for scene components of which exactly one may live: the first one found is the
/// instance and gets OnAwake() exactly once; every later copy destroys its own scene object
/// when it is created and never gets OnAwake().

#include <string>
#include <typeinfo>

#include "platform/core/component.h"
#include "platform/core/game_object.h"
#include "platform/core/object.h"
#include "platform/core/runtime.h"

namespace TolmarUtils {

namespace detail {
/// "An instance of <full type name> is needed in the scene, but there is none." (dotted name).
std::string MissingInstanceMessage(const std::type_info& type);
/// Writes that message straight to the platform's error log (not through a TolLog, so it
/// shows even when the GM debug switch is off).
void ReportMissingInstance(const std::type_info& type);
}  // namespace detail

/// CRTP base: `class TolGmControllerBase : public SingletonBehaviour<TolGmControllerBase>`.
/// One slot per T, holding a weak handle: after the instance's object is removed the next
/// read of Instance() searches the loaded scenes again.
template <class T>
class SingletonBehaviour : public Engine::Component {
 public:
  /// The live instance: the slot, or else the first active T in the loaded scenes (stored,
  /// and given OnAwake()). Null, with the missing-instance error logged, when there is none.
  static T* Instance() {
    T* current = Slot().Get();
    if (current == nullptr) current = Resolve();
    return current;
  }
  /// Replaces the slot (no OnAwake() is called).
  static void SetInstance(T* instance) { Slot() = Engine::Ref<T>(instance); }

  /// Creation rule: resolve the instance; a copy that is not it destroys its own object.
  void Awake() override {
    T* resolved = Instance();
    if (resolved == nullptr) resolved = Resolve();
    if (resolved != nullptr && resolved != static_cast<T*>(this)) GetRuntime().Destroy(GetGameObject());
  }

  /// Called once on the instance when it is first resolved.
  virtual void OnAwake() = 0;

 private:
  static T* Resolve() {
    Engine::Runtime* runtime = Engine::Runtime::CurrentOrNull();
    T* found = runtime == nullptr ? nullptr : runtime->FindObjectOfType<T>();
    if (found == nullptr) {
      detail::ReportMissingInstance(typeid(T));
      return nullptr;
    }
    Slot() = Engine::Ref<T>(found);
    found->OnAwake();
    return found;
  }

  // The current runtime's slot (Runtime::State): runtimes in one process do not share it. With
  // no runtime, a process-wide empty slot that nothing fills.
  struct InstanceSlot {
    Engine::Ref<T> instance;
  };
  static Engine::Ref<T>& Slot() {
    Engine::Runtime* runtime = Engine::Runtime::CurrentOrNull();
    static Engine::Ref<T> none;
    if (runtime == nullptr) return none = Engine::Ref<T>();
    return runtime->State<InstanceSlot>().instance;
  }
};

}  // namespace TolmarUtils
