#pragma once
/// The level-end camera flight of the punishment levels.

#include <tuple>

#include "platform/core/component.h"
#include "platform/core/game_object.h"
#include "platform/core/object.h"
#include "platform/serial/record_fields.h"

/// On the level's camera. Once `EnableScript` has run (the scene binds it to a button): the
/// vehicle-watching camera on the same object is disabled, and after 2 s of scaled time the
/// camera flies to `camPose` (3 units and 60 degrees per second) with ticket and stamp hidden.
/// In every frame in which the camera lies within 0.1 units of `camPose`, also before the wait
/// ends, `emoji` is shown and the presenter's `LevelSuccess` is raised.
class LevelEndController : public Engine::Component {
 public:
  /// World units per second of the flight.
  static constexpr float kMoveSpeed = 0.3f * 10.0f;
  /// Degrees per second of the flight.
  static constexpr float kTurnSpeed = 0.6f * 100.0f;
  /// Distance (world units) from `camPose` at which the level is won.
  static constexpr float kArrivalDistance = 0.1f;

  /// Seconds of scaled time between EnableScript and the start of the flight.
  float waitingTime = 2.0f;

  /// Shows the stamp, starts the level end and hides the punish button.
  void EnableScript();

  void Update() override;
  void DescribeState(Engine::ComponentState& state) const override;

  TOL_RECORD(LevelEndController, emoji, camPose, ticket, stamp, punishButton)

 private:
  Engine::Ref<Engine::GameObject> emoji;
  Engine::Ref<Engine::GameObject> camPose;
  Engine::Ref<Engine::GameObject> ticket;
  Engine::Ref<Engine::GameObject> stamp;
  Engine::Ref<Engine::GameObject> punishButton;
  bool enable = false;
  float time = 0.0f;
};
