#pragma once
/// The engine demo played by `make run`: a button click shows a panel with a fade and moves a
/// marker with a position tween, so one short trace shows scene loading, UI dispatch and tweens.

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/object.h"

namespace Engine {
class Button;
class CanvasGroup;
class Text;
class GameObject;
}  // namespace Engine

namespace TolGame {

/// Reacts to `button`: writes the click count into `status`, fades `panel` in and moves `marker`.
class DemoController : public Engine::Component {
 public:
  /// Log line written on each click.
  static constexpr const char* kClickedLog = "Demo: button clicked";
  /// Log line written when the panel is fully shown.
  static constexpr const char* kShownLog = "Demo: panel shown";

  Engine::Ref<Engine::Button> button;
  Engine::Ref<Engine::CanvasGroup> panel;
  Engine::Ref<Engine::Text> status;
  Engine::Ref<Engine::GameObject> marker;
  /// World position the marker moves to.
  Engine::Vector3 markerTarget{0.0f, 2.0f, 0.0f};
  /// Seconds of scaled time for the fade (typical 0.5).
  float fadeSeconds = 0.5f;
  /// Seconds of scaled time for the marker's move.
  float moveSeconds = 1.0f;

  void Start() override;
  void OnDestroy() override;
  void DescribeState(Engine::ComponentState& state) const override;

  /// Click listener of `button`.
  void OnButtonClicked();

 private:
  int clicks_ = 0;
};

}  // namespace TolGame
