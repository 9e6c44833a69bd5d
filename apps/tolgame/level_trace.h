#pragma once
/// "level" trace lines: {"type":"level","event":"success"|"failed","scene":N} each time the
/// loaded scene's outcome presenter raises LevelSuccess or LevelFailed.

#include "apps/tolgame/trace_extension.h"
#include "game/level/level_controller.h"
#include "platform/core/event.h"
#include "platform/core/object.h"

namespace TolGame {

/// Subscribes to the presenter of each newly loaded scene (scenes without one write nothing).
/// The subscriptions are added before any start hook of the scene, so a line comes before the
/// presenter's own handling of the same raise.
class LevelTraceExtension : public TraceExtension {
 public:
  void SceneLoaded(Engine::Runtime& runtime, TraceWriter& trace, int number,
                   const std::string& name) override;
  void End(Engine::Runtime& runtime, TraceWriter& trace) override;

 private:
  void Detach();

  Engine::Ref<LevelController> presenter_;  // empty once its scene is gone
  Engine::EventToken successToken_ = 0;
  Engine::EventToken failedToken_ = 0;
};

}  // namespace TolGame
