/*
 * Polls the hint's opacity group each frame and turns the fade around at either end. Update closes
 * the hint through CloseTutorial once the bulldozer is gone, and the level controller's two end
 * events lead to the same method.
 */
#include "game/traffic/bulldozer/check_bulldozer_tutorial.h"

#include "game/level/level_controller.h"
#include "platform/animation/tween.h"

void CheckBullDozerTutorial::Start() {
  if (Engine::Image* hint = tutorial.Get())
    canvasGroup = Engine::Ref<Engine::CanvasGroup>(hint->GetComponent<Engine::CanvasGroup>());
  if (LevelController* presenter = LevelController::Instance()) {
    presenter->LevelFailed.Add(this, &CheckBullDozerTutorial::CloseTutorial);
    presenter->LevelSuccess.Add(this, &CheckBullDozerTutorial::CloseTutorial);
  }
}

void CheckBullDozerTutorial::Update() {
  if (Engine::CanvasGroup* group = canvasGroup.Get()) {
    if (group->Alpha() <= 0.0f) Engine::Tween::Fade(*group, 1.0f, kBlinkFadeSeconds);
    if (group->Alpha() >= 1.0f) Engine::Tween::Fade(*group, 0.0f, kBlinkFadeSeconds);
  }
  Engine::GameObject* dozer = bullDozer.Get();
  // A reference that resolves to nothing counts as an inactive bulldozer, so a level without one
  // closes the hint in its first update.
  if (!dozer || !dozer->ActiveSelf()) CloseTutorial();
}

void CheckBullDozerTutorial::CloseTutorial() {
  if (Engine::Image* hint = tutorial.Get()) hint->GetGameObject().SetActive(false);
  SetEnabled(false);
}
