#pragma once
/// The component on the persistent scene object "_CoroutineWorker" that runs every routine of
/// the keyed routine controller, so they outlive scene loads.

#include <string>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/object.h"

namespace TolmarCoroutine {

class TolCoroutine;

/// Runs the controller's routines; keeps a debugging view of the registered keys.
class CoroutineWorker : public Engine::Component {
 public:
  /// Name of the worker's scene object.
  static constexpr const char* ObjectName = "_CoroutineWorker";

  /// Keys of the registered routines in start order (a debugging view; nothing reads it).
  std::vector<std::string> ActiveCoroutines;

  /// The worker of the current runtime (Runtime::Current), created (and marked to survive scene loads) on first
  /// use or after the previous one was destroyed. Owned by its scene object.
  static CoroutineWorker& Instance();

  /// Subscribes to the controller's started and finished events.
  void Awake() override;

 private:
  void Subscribe();
  void OnCoroutineStarted(TolCoroutine& routine);
  void OnCoroutineFinished(TolCoroutine& routine, bool isStopped);

  bool subscribed_ = false;
};

}  // namespace TolmarCoroutine
