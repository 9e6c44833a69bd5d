/*
 * Counts clicks on a button and, for each one, updates a label and starts a fade and a move. Start
 * adds the listener and OnDestroy takes off the same object and method pair. References are looked
 * up at each use and skipped when null.
 */
#include "apps/tolgame/demo/demo_controller.h"

#include <string>

#include "platform/animation/tween.h"
#include "platform/core/game_object.h"
#include "platform/core/log.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas_group.h"
#include "platform/ui/text.h"

namespace TolGame {

void DemoController::Start() {
  if (auto* target = button.Get()) target->onClick.Add(this, &DemoController::OnButtonClicked);
}

void DemoController::OnDestroy() {
  if (auto* target = button.Get()) target->onClick.Remove(this, &DemoController::OnButtonClicked);
}

void DemoController::OnButtonClicked() {
  // Counted before any lookup, so a null label loses no click.
  ++clicks_;
  Engine::Log::Info(kClickedLog);
  if (auto* label = status.Get()) label->text = "Clicked " + std::to_string(clicks_);
  if (auto* group = panel.Get())
    Engine::Tween::Fade(*group, 1.0f, fadeSeconds).SetEase(Engine::Ease::Linear).OnComplete([] {
      // Captures nothing, so it does not need this component when the fade ends.
      Engine::Log::Info(kShownLog);
    });
  if (auto* object = marker.Get())
    Engine::Tween::Move(object->GetTransform(), markerTarget, moveSeconds).SetEase(Engine::Ease::OutBack);
}

void DemoController::DescribeState(Engine::ComponentState& state) const { state.Set("clicks", clicks_); }

}  // namespace TolGame
