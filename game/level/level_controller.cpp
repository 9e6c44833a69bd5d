#include "game/level/level_controller.h"

#include "platform/animation/tween.h"
#include "platform/core/runtime.h"
#include "platform/input/input.h"
#include "platform/ui/canvas_group.h"

namespace {

// The opacity group on the object of `image` (captions and pictures carry one), or null.
Engine::CanvasGroup* GroupOf(const Engine::Ref<Engine::Image>& image) {
  Engine::Image* element = image.Get();
  return element == nullptr ? nullptr : element->GetComponent<Engine::CanvasGroup>();
}

// Fades the opacity group of `image` to fully opaque over `duration` seconds (default curve).
void FadeIn(const Engine::Ref<Engine::Image>& image, float duration) {
  if (Engine::CanvasGroup* group = GroupOf(image)) Engine::Tween::Fade(*group, 1.0f, duration);
}

// Slides `mover` onto the world position of `marker` over `duration` seconds, easing OutBack.
void SlideOnto(Engine::Component* mover, const Engine::Ref<Engine::GameObject>& marker, float duration) {
  Engine::GameObject* target = marker.Get();
  if (mover == nullptr || target == nullptr) return;
  Engine::Tween::Move(mover->GetTransform(), target->GetTransform().Position(), duration)
      .SetEase(Engine::Ease::OutBack)
      .SetSnapping(false);
}

// The scene a success leads to: the next one while the active scene is at most one past the
// number of loaded scenes, else scene 0; a next number the list lacks also gives scene 0.
int SceneAfterSuccess(const Engine::Runtime& runtime) {
  const int active = runtime.ActiveSceneIndex();
  const int loaded = runtime.LoadedSceneCount();
  const int next = active <= loaded + 1 ? active + 1 : 0;
  return runtime.Scenes().Contains(next) ? next : 0;
}

}  // namespace

bool LevelOutcomeEvent::Invoke() {
  if (owner_.outcome_ != LevelOutcome::None) return false;
  owner_.outcome_ = outcome_;
  event_.Invoke();
  return true;
}

void LevelController::Awake() { RegisterInstance(); }

void LevelController::Start() {
  LevelSuccess.Add(this, &LevelController::LevelSuccessControl);
  LevelFailed.Add(this, &LevelController::LevelFailControl);
  if (Engine::Button* button = replayButton.Get()) button->onClick.Add(this, &LevelController::LevelFailedEvent);
}

void LevelController::LevelSuccessControl() {
  FadeIn(levelSuccessText, kFadeDuration);
  StartRoutine(ShowGazette(awardGazette));
  SlideOnto(levelSuccessText.Get(), textPosition, kMoveDuration);
  StartRoutine(LevelSuccessEvent());
}

void LevelController::LevelFailControl() {
  StartRoutine(ShowGazette(failedPage_ ? failedPage_ : firedGazette));
  FadeIn(levelFailedText, kFadeDuration);
  SlideOnto(replayButton.Get(), buttonPosition, kMoveDuration);
  SlideOnto(levelFailedText.Get(), textPosition, kMoveDuration);
}

void LevelController::LevelFailedEvent() {
  Engine::Runtime& runtime = GetRuntime();
  runtime.LoadScene(runtime.ActiveSceneIndex());
}

Engine::Routine LevelController::ShowGazette(Engine::Ref<Engine::Image> gazette) {
  co_yield Engine::WaitForSeconds{kGazetteDelay};
  FadeIn(gazette, kFadeDuration);
}

Engine::Routine LevelController::LevelSuccessEvent() {
  const double raisedAt = GetRuntime().Time().time;
  co_yield Engine::WaitUntil{[this, raisedAt] {
    Engine::Runtime& runtime = GetRuntime();
    const double since = runtime.Time().time - raisedAt + 1e-9;
    const bool pageUp = since >= kGazetteDelay + kFadeDuration;
    return since >= kNextSceneDelay || (pageUp && runtime.GetService<Engine::Input>().PointerPressedThisFrame());
  }};
  Engine::Runtime& runtime = GetRuntime();
  runtime.LoadScene(SceneAfterSuccess(runtime));
}

void LevelController::DescribeState(Engine::ComponentState& state) const {
  state.Set("registered", Instance() == this);
  state.Set("outcome", outcome_ == LevelOutcome::Success  ? "success"
                       : outcome_ == LevelOutcome::Failed ? "failed"
                                                          : "none");
}
