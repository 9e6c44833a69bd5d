#include "apps/tolgame/level_trace.h"

#include "apps/tolgame/trace_writer.h"

namespace TolGame {

void LevelTraceExtension::SceneLoaded(Engine::Runtime&, TraceWriter& trace, int number,
                                      const std::string&) {
  Detach();
  LevelController* presenter = LevelController::Instance();
  if (presenter == nullptr) return;
  presenter_ = Engine::Ref<LevelController>(presenter);
  successToken_ = presenter->LevelSuccess.Add([&trace, number] {
    trace.Write("level", TraceFields{{"event", "success"}, {"scene", number}});
  });
  failedToken_ = presenter->LevelFailed.Add([&trace, number] {
    trace.Write("level", TraceFields{{"event", "failed"}, {"scene", number}});
  });
}

void LevelTraceExtension::End(Engine::Runtime&, TraceWriter&) { Detach(); }

void LevelTraceExtension::Detach() {
  if (LevelController* presenter = presenter_.Get()) {
    presenter->LevelSuccess.Remove(successToken_);
    presenter->LevelFailed.Remove(failedToken_);
  }
  presenter_.Reset();
}

}  // namespace TolGame
