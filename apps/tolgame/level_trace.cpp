/*
 * Turns the success and failure events of the current presenter into trace lines. Begin listens
 * for registrations, Attach moves the two subscriptions to the given presenter, and End undoes
 * both. The handlers hold references to the runtime and the trace, so both must live until End.
 */
#include "apps/tolgame/level_trace.h"

#include "apps/tolgame/trace_writer.h"
#include "platform/core/runtime.h"

namespace TolGame {

void LevelTraceExtension::Begin(Engine::Runtime& runtime, TraceWriter& trace) {
  registeredToken_ = LevelController::InstanceRegistered(runtime).Add(
      [this, &runtime, &trace](LevelController& presenter) { Attach(runtime, trace, presenter); });
  // Covers a presenter that registered before Begin, which the subscription above would not
  // report.
  if (LevelController* presenter = LevelController::Instance()) Attach(runtime, trace, *presenter);
}

void LevelTraceExtension::End(Engine::Runtime& runtime, TraceWriter&) {
  LevelController::InstanceRegistered(runtime).Remove(registeredToken_);
  registeredToken_ = 0;
  Detach();
}

void LevelTraceExtension::Attach(Engine::Runtime& runtime, TraceWriter& trace, LevelController& presenter) {
  // A presenter already followed keeps its subscriptions; a different one replaces it, so one at
  // most is followed.
  if (presenter_.Get() == &presenter) return;
  Detach();
  presenter_ = Engine::Ref<LevelController>(presenter);
  successToken_ = presenter.LevelSuccess.Add([&runtime, &trace] {
    trace.Write("level", TraceFields{{"event", "success"}, {"scene", runtime.ActiveSceneIndex()}});
  });
  failedToken_ = presenter.LevelFailed.Add([&runtime, &trace] {
    trace.Write("level", TraceFields{{"event", "failed"}, {"scene", runtime.ActiveSceneIndex()}});
  });
}

void LevelTraceExtension::Detach() {
  if (LevelController* presenter = presenter_.Get()) {
    presenter->LevelSuccess.Remove(successToken_);
    presenter->LevelFailed.Remove(failedToken_);
  }
  presenter_.Reset();
}

}  // namespace TolGame
