#pragma once
/// The blinking bulldozer hint of the level that introduces the bulldozer.

#include "platform/core/component.h"
#include "platform/core/game_object.h"
#include "platform/core/object.h"
#include "platform/serial/record_fields.h"
#include "platform/ui/canvas_group.h"
#include "platform/ui/image.h"

/// Blinks the hint picture (opacity 0 to 1 and back over 0.75 s each) until the bulldozer's
/// object goes inactive or the level ends either way; then hides the hint for good. A fade
/// starts only in a frame in which the opacity sits exactly at 0 or 1, so the hint must start
/// at one of them (an opacity in between never blinks).
class CheckBullDozerTutorial : public Engine::Component {
 public:
  /// Seconds of each fade of the blink.
  static constexpr float kBlinkFadeSeconds = 0.75f;

  // ---- set in the level template ----
  /// The hint picture, with an opacity group on its object.
  Engine::Ref<Engine::Image> tutorial;
  /// The bulldozer being watched.
  Engine::Ref<Engine::GameObject> bullDozer;

  // ---- run-time state ----
  /// The opacity group on the hint picture's object (found before the first frame).
  Engine::Ref<Engine::CanvasGroup> canvasGroup;

  void Start() override;
  void Update() override;

  TOL_RECORD(CheckBullDozerTutorial, tutorial, bullDozer)

 private:
  /// Hides the hint and disables this component (final for the level).
  void CloseTutorial();
};
