#pragma once
/// The queue of player-steered vehicles, the three command buttons and the officer's hands.

#include <vector>

#include "game/traffic/steered/player_controlled_vehicle_movement.h"
#include "platform/animation/animator.h"
#include "platform/core/component.h"
#include "platform/core/game_object.h"
#include "platform/core/object.h"
#include "platform/serial/record_fields.h"
#include "platform/ui/button.h"

namespace Vehicles::PlayerControlledVehicles {

/// Animator parameters and state names of the officer's hands.
inline constexpr const char* kIdleTypeParameter = "IdleType";  // int
inline constexpr const char* kTurnParameter = "Turn";          // bool
inline constexpr const char* kMoveParameter = "Move";          // bool
inline constexpr const char* kTurnLeftGestureState = "PivotTurnLeft";
inline constexpr const char* kComeOnGestureState = "Pivot_Gel";

/// Runs a queue of steered vehicles: its direct children, front first, each standing on its
/// own spline. The current vehicle waits at the head position (the first vehicle's starting
/// fraction of its spline) with the three buttons bound to its commands; a click on any button
/// sends it off (its movement drives on from there), greys the buttons out and makes the next
/// vehicle current, and the waiting vehicles then creep forward together at 0.1 of a spline
/// per second until the new current one has passed the head position, when the buttons come
/// back for it. When the last vehicle has driven off (its object inactive) the level is won
/// once and the buttons disappear; when the level is lost anywhere the buttons fade out and
/// take no more clicks. The turn-left and move-forward buttons also play a gesture on the
/// officer's hands; the free lower hand idles in one of three random poses.
class PlayerControlledVehiclePool : public Engine::Component {
 public:
  /// Creep of the waiting queue, fraction of a spline per second.
  static constexpr double kCreepRate = 0.1;
  /// Seconds of the buttons' fade-out after a lost level.
  static constexpr float kButtonFadeSeconds = 0.5f;
  /// "IdleType" of the free lower hand is drawn from 0..kIdlePoses-1; the radio hand's is kRadioPose.
  static constexpr int kIdlePoses = 3;
  static constexpr int kRadioPose = 4;

  // ---- set in the level template ----
  /// The three commands; each button's object carries an opacity group.
  Engine::Ref<Engine::Button> turnLeftButton;
  Engine::Ref<Engine::Button> moveForwardButton;
  Engine::Ref<Engine::Button> turnRightButton;
  /// The officer's hands (gesture animators) and their lower parts (idle and move animators).
  Engine::Ref<Engine::GameObject> leftHand;
  Engine::Ref<Engine::GameObject> rightHand;
  Engine::Ref<Engine::GameObject> leftHandLower;
  Engine::Ref<Engine::GameObject> rightHandLower;
  /// The left hand holds the radio (otherwise the right one).
  bool leftHandWalkie = false;

  // ---- run-time state ----
  /// The queue, in child order (filled before the first frame).
  std::vector<Engine::Ref<Engine::GameObject>> vehicles;
  /// Movement of the current vehicle, the one the buttons command.
  Engine::Ref<PlayerControlledVehicleMovement> playerControlledVehicle;
  /// The head position: the first vehicle's clamped fraction of its spline at the start.
  double firstVehicleStartingPercentage = 0;
  /// Animators of leftHand and rightHand (taken before the first frame).
  Engine::Ref<Engine::Animator> leftHandAnimator;
  Engine::Ref<Engine::Animator> rightHandAnimator;
  /// Index of the current vehicle.
  int vehicleIndex = 0;
  /// The queue is still managed (cleared once the level is won).
  bool replaceVehicles = true;
  /// A click may advance to the next vehicle.
  bool changeVehicles = true;
  /// A gesture is playing.
  bool startLeftHandAnimation = false;
  bool startRightHandAnimation = false;
  /// The pool switches the wheel spinners of the waiting vehicles.
  bool controlWheels = true;

  /// Click callback of all three buttons (after the vehicle's command): makes the next vehicle
  /// current and greys the buttons out; nothing for the last vehicle or while one creeps.
  void ChangeVehicleIndex();
  /// Click callback of the turn-left button: starts the turn gesture.
  void TurnLeftAnimation() { startLeftHandAnimation = true; }
  /// Click callback of the move-forward button: starts the come-on gesture.
  void MoveForwardAnimation() { startRightHandAnimation = true; }
  /// Level-failure callback: the buttons stop taking clicks, fade out over kButtonFadeSeconds
  /// and stop catching the pointer.
  void CloseButtons();

  void Awake() override;
  void Start() override;
  void Update() override;
  void DescribeState(Engine::ComponentState& state) const override;

  TOL_RECORD(PlayerControlledVehiclePool, turnLeftButton, moveForwardButton, turnRightButton, leftHand, rightHand,
             leftHandLower, rightHandLower, leftHandWalkie)

 private:
  /// Binds the current vehicle's three commands to the buttons, then ChangeVehicleIndex to
  /// each (so it runs after the command). Binding the vehicle already bound changes nothing.
  void AddButtonEvents();
  /// Removes the bound vehicle's commands from the buttons; ChangeVehicleIndex stays.
  void RemoveButtonEvents();
  /// Makes the three buttons interactable or not; unbinds the vehicle first when `value` is false.
  void ButtonUsability(bool value);
  void ReplacePooledVehicles();
  void HandAnimationsController();
  /// The movement on vehicles[index], or null.
  PlayerControlledVehicleMovement* MovementAt(int index) const;

  /// The vehicle whose commands are on the buttons (empty when none is).
  Engine::Ref<PlayerControlledVehicleMovement> boundVehicle_;
};

}  // namespace Vehicles::PlayerControlledVehicles
