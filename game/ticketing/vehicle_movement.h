#pragma once
/// The rule-breaking vehicle: drives to the control point, stops, and waits for the player to
/// punish it or let it go.

#include <tuple>

#include "platform/core/component.h"
#include "platform/core/game_object.h"
#include "platform/core/object.h"
#include "platform/core/routine.h"
#include "platform/serial/record_fields.h"
#include "platform/ui/button.h"
#include "platform/ui/image.h"

/// Drives along the world's -x axis while `move` is set. At the first trigger tagged
/// "ControlPoint" it stops, switches that trigger's first collider off, stops its wheel spinner,
/// slides the punish and do-nothing buttons onto their markers (0.5 s, OutBounce) and tells the
/// vehicle-watching camera to hold. `Punish` (bound to the punish button) sends the camera to its
/// penalty pose; `LevelFail` (bound to the do-nothing button) shows the smile emoji, names this
/// level's newspaper page (`gazette`) as the presenter's failure page, raises the presenter's
/// `LevelFailed` (so the presenter shows that page and no other), and a second later disables the
/// input manager. Either choice hides both buttons and the `choiceHint` at once, and from then on
/// both buttons stop catching pointer hits and ignore clicks: the player decides once.
class VehicleMovement : public Engine::Component {
 public:
  /// Tag of the trigger at which the vehicle stops.
  static constexpr const char* kControlPointTag = "ControlPoint";
  /// Seconds of each button's slide in.
  static constexpr float kButtonSlideSeconds = 0.5f;
  /// Seconds of scaled time from the do-nothing choice to the input manager's stop.
  static constexpr float kInputStopDelay = 1.0f;

  /// True when created; cleared at the control point.
  bool move = true;

  /// The player punishes the driver (punish button).
  void Punish();
  /// The player lets the driver go (do-nothing button): the level fails.
  void LevelFail();
  /// The player has chosen (either button).
  bool Chosen() const { return chosen_; }

  void Update() override;
  void OnTriggerEnter(Engine::Collider& other) override;
  void DescribeState(Engine::ComponentState& state) const override;

  TOL_RECORD(VehicleMovement, speed, smileEmoji, camera, dontDoAnythingButton, punishButton, gazette, dontDoButtonPos,
             punishButtonPos, choiceHint)

 private:
  /// Hides both buttons at once and makes them stop catching hits and taking clicks.
  void CloseButtons();
  Engine::Routine StopInput();

  float speed = 4.0f;
  Engine::Ref<Engine::GameObject> smileEmoji;
  Engine::Ref<Engine::GameObject> camera;
  Engine::Ref<Engine::Button> dontDoAnythingButton;
  Engine::Ref<Engine::Button> punishButton;
  Engine::Ref<Engine::Image> gazette;
  Engine::Ref<Engine::GameObject> dontDoButtonPos;
  Engine::Ref<Engine::GameObject> punishButtonPos;
  /// The hint that asks for the choice (may be empty); hidden once the player has chosen.
  Engine::Ref<Engine::GameObject> choiceHint;
  bool chosen_ = false;
};
