#pragma once
/// Sample component that walks through the keyed routine API, writing console lines. Used by
/// nothing; the scene assets/samples/tolmar_coroutine_demo.scene.json holds one (registered
/// for scene files as "TolmarCoroutineDemo"); watch the log for about 20 seconds.

#include "platform/core/component.h"
#include "platform/core/routine.h"

namespace TolmarCoroutine {

/// Demonstrates override, stop by routine, stop by key and the finished callback.
class TolmarCoroutineDemo : public Engine::Component {
 public:
  /// Console lines of the demo.
  static constexpr const char* WithoutKeyLine = "W/O Key #";
  static constexpr const char* WithKeyLine = "W Key #";
  static constexpr const char* OverrideLine = "OVERRIDE!";
  static constexpr const char* StopLine = "STOP!";
  static constexpr const char* KilledLine = "This should NOT be shown!";
  static constexpr const char* DiedLine = "RoutineWillDieItSelf died by itself. IsStopped: ";
  /// Keys used by the demo.
  static constexpr const char* KillMeKey = "killme";
  static constexpr const char* MyKey = "myKey";

  /// Starts the demo sequence (scaled seconds from here).
  void Start() override;

 private:
  Engine::Routine Sequence();
  // Static: they run on the worker and must not touch this component.
  static Engine::Routine CountWithoutKey();
  static Engine::Routine CountWithKey();
  static Engine::Routine RoutineWillDieItSelf();
};

}  // namespace TolmarCoroutine
