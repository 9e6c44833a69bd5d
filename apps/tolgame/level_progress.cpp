/*
 * Reports each stay in a level scene as one progress step, to the trace and to the GM library's
 * progress service. SceneLoaded begins a stay and resets its flags, FrameEnded opens the step, and
 * the presenter's events close it through Outcome. The two flags stepOpen_ and outcomeReported_
 * keep a stay from being opened or closed twice.
 */
#include "apps/tolgame/level_progress.h"

#include "apps/tolgame/trace_writer.h"
#include "gm/controller/tolmar_gm/tol_gm_controller_base.h"
#include "gm/core/tolmar_gm/tol_gm.h"
#include "gm/telemetry/tolmar_gm/tol_gm_player_progress.h"
#include "platform/core/runtime.h"

namespace TolGame {

namespace {

const char* OutcomeName(int status) {
  switch (status) {
    case LevelProgress::kCompleted:
      return "completed";
    case LevelProgress::kFailed:
      return "failed";
    default:
      return "left";
  }
}

}  // namespace

LevelProgress::LevelProgress(Engine::Runtime& runtime, TraceWriter& trace) : runtime_(runtime), trace_(trace) {
  // Both handlers capture `this`, so the destructor has to remove them.
  loadedToken_ = runtime_.SceneLoaded.Add([this](int number, const std::string&) { SceneLoaded(number); });
  registeredToken_ =
      LevelController::InstanceRegistered(runtime_).Add([this](LevelController& presenter) { Attach(presenter); });
}

LevelProgress::~LevelProgress() {
  runtime_.SceneLoaded.Remove(loadedToken_);
  LevelController::InstanceRegistered(runtime_).Remove(registeredToken_);
  Detach();
}

void LevelProgress::SceneLoaded(int number) {
  // The stay before this load ended without an outcome: the player left the level.
  if (stepOpen_ && !outcomeReported_) Stop(kLeft);
  // Changes only after the Stop above, which needs the old number: leaving scene 3 for scene 5
  // must close level 4.
  scene_ = number;
  stepOpen_ = false;
  outcomeReported_ = false;
  // The GM library hosts the progress service: without its controller (a scene list of its own)
  // there is nothing to report to.
  reporting_ = runtime_.FindObjectOfType<TolmarGM::TolGmControllerBase>(/*includeInactive=*/true) != nullptr &&
               TolmarGM::TolGm::PlayerProgress() != nullptr;
  // The scene's presenter registered when it was created (Attach ran then) or is registered now.
  LevelController* presenter = LevelController::Instance();
  // Attach only ever sets this flag, so a scene without a presenter has to clear it here.
  isLevel_ = presenter != nullptr;
  if (presenter) Attach(*presenter);
}

void LevelProgress::FrameEnded() {
  if (reporting_ && isLevel_ && !stepOpen_ && !outcomeReported_ && !runtime_.IsSceneLoadPending()) Start();
}

void LevelProgress::Attach(LevelController& presenter) {
  // One presenter can arrive twice, on registration and again from SceneLoaded; the second time
  // changes nothing.
  if (presenter_.Get() == &presenter) return;
  Detach();
  presenter_ = Engine::Ref<LevelController>(presenter);
  isLevel_ = true;
  successToken_ = presenter.LevelSuccess.Add([this] { Outcome(kCompleted); });
  failedToken_ = presenter.LevelFailed.Add([this] { Outcome(kFailed); });
}

void LevelProgress::Detach() {
  // A presenter that is already gone yields null, and there is nothing left to unsubscribe from.
  if (LevelController* presenter = presenter_.Get()) {
    presenter->LevelSuccess.Remove(successToken_);
    presenter->LevelFailed.Remove(failedToken_);
  }
  presenter_.Reset();
}

void LevelProgress::Outcome(int status) {
  if (!reporting_ || !isLevel_ || outcomeReported_) return;  // the first outcome of a stay is final
  outcomeReported_ = true;
  // An outcome during the first frame comes before FrameEnded has opened the step, so it is opened
  // here to give the stop its start. The flag set above then keeps FrameEnded from opening
  // another.
  if (!stepOpen_) Start();
  Stop(status);
}

void LevelProgress::Start() {
  stepOpen_ = true;
  const int level = scene_ + 1;
  trace_.Write("progress", TraceFields{{"event", "start"},
                                       {"step", TolmarGM::TolGmPlayerProgress::LevelStepName(level)},
                                       {"scene", scene_}});
  // The trace line is written even if the service is gone by now; only the report is skipped.
  if (const auto& progress = TolmarGM::TolGm::PlayerProgress()) progress->StartProgress(level);
}

void LevelProgress::Stop(int status) {
  stepOpen_ = false;
  const int level = scene_ + 1;
  trace_.Write("progress", TraceFields{{"event", "stop"},
                                       {"step", TolmarGM::TolGmPlayerProgress::LevelStepName(level)},
                                       {"scene", scene_},
                                       {"status", status},
                                       {"outcome", OutcomeName(status)}});
  if (const auto& progress = TolmarGM::TolGm::PlayerProgress()) progress->StopProgress(level, status);
}

}  // namespace TolGame
