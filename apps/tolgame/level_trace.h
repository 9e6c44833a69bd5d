#pragma once
/// "level" trace lines: {"type":"level","event":"success"|"failed","scene":N} each time the
/// registered outcome presenter raises LevelSuccess or LevelFailed (N: the active scene).

#include "apps/tolgame/trace_extension.h"
#include "game/level/level_controller.h"
#include "platform/core/event.h"
#include "platform/core/object.h"

namespace TolGame {

/// Follows whichever presenter is registered: it subscribes the moment a presenter registers
/// (at scene load, or later, for example inside a level template), before that presenter's own
/// start hook, so a line comes before the presenter's own handling of the same raise.
class LevelTraceExtension : public TraceExtension {
 public:
  void Begin(Engine::Runtime& runtime, TraceWriter& trace) override;
  void End(Engine::Runtime& runtime, TraceWriter& trace) override;

 private:
  void Attach(Engine::Runtime& runtime, TraceWriter& trace, LevelController& presenter);
  void Detach();

  Engine::EventToken registeredToken_ = 0;
  Engine::Ref<LevelController> presenter_;  // empty once its scene is gone
  Engine::EventToken successToken_ = 0;
  Engine::EventToken failedToken_ = 0;
};

}  // namespace TolGame
