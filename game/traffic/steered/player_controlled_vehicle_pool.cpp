/*
 * Runs the queue on two paths that share vehicleIndex and changeVehicles. A click sends the bound
 * vehicle off, then ChangeVehicleIndex steps to the next one, unbinds the buttons and locks
 * further steps. While replaceVehicles is set, Update calls ReplacePooledVehicles, which creeps
 * the waiting vehicles until the current one has passed the head position and then binds and
 * unlocks the buttons again. HandAnimationsController separately turns the gesture flags set by
 * clicks into animator parameters. Start has to fill the queue before binding, because the
 * movement to bind is looked up in it.
 */
#include "game/traffic/steered/player_controlled_vehicle_pool.h"

#include <array>

#include "game/level/level_controller.h"
#include "game/traffic/road/wheel_controller.h"
#include "platform/animation/spline_positioner.h"
#include "platform/animation/tween.h"
#include "platform/core/component_state.h"
#include "platform/core/random.h"
#include "platform/core/runtime.h"
#include "platform/ui/canvas_group.h"

namespace Vehicles::PlayerControlledVehicles {

namespace {

// Null for an empty reference as well as for an object without an animator, so callers need a
// single test.
Engine::Animator* AnimatorOf(const Engine::Ref<Engine::GameObject>& object) {
  Engine::GameObject* o = object.Get();
  return o ? o->GetComponent<Engine::Animator>() : nullptr;
}

Engine::SplinePositioner* PositionerOf(const Engine::Ref<Engine::GameObject>& vehicle) {
  Engine::GameObject* o = vehicle.Get();
  return o ? o->GetComponent<Engine::SplinePositioner>() : nullptr;
}

void SetWheels(const Engine::Ref<Engine::GameObject>& vehicle, bool on) {
  if (Engine::GameObject* o = vehicle.Get())
    if (auto* wheels = o->GetComponent<Wheels::WheelController>()) wheels->SetEnabled(on);
}

}  // namespace

void PlayerControlledVehiclePool::Awake() {
  // The free hand is the one without the radio: with leftHandWalkie set, the right lower hand gets
  // the random pose and the left one the radio pose.
  Engine::Animator* free = AnimatorOf(leftHandWalkie ? rightHandLower : leftHandLower);
  Engine::Animator* radio = AnimatorOf(leftHandWalkie ? leftHandLower : rightHandLower);
  // The upper bound is exclusive, so the pose is 0, 1 or 2 and cannot coincide with the radio pose
  // 4.
  if (free) free->SetInteger(kIdleTypeParameter, GetRuntime().GetService<Engine::Random>().Range(0, kIdlePoses));
  if (radio) radio->SetInteger(kIdleTypeParameter, kRadioPose);
}

void PlayerControlledVehiclePool::Start() {
  leftHandAnimator = Engine::Ref<Engine::Animator>(AnimatorOf(leftHand));
  rightHandAnimator = Engine::Ref<Engine::Animator>(AnimatorOf(rightHand));
  if (LevelController* presenter = LevelController::Instance())
    presenter->LevelFailed.Add(this, &PlayerControlledVehiclePool::CloseButtons);
  vehicles.clear();
  for (Engine::Transform* child : GetTransform().Children()) vehicles.emplace_back(&child->GetGameObject());
  playerControlledVehicle = Engine::Ref<PlayerControlledVehicleMovement>(MovementAt(vehicleIndex));
  AddButtonEvents();
  if (Engine::Button* b = turnLeftButton.Get()) b->onClick.Add(this, &PlayerControlledVehiclePool::TurnLeftAnimation);
  if (Engine::Button* b = moveForwardButton.Get())
    b->onClick.Add(this, &PlayerControlledVehiclePool::MoveForwardAnimation);
  // Read before this pool has moved anything, because creeping changes the fraction. It stays 0
  // when the queue is empty or the vehicle has no positioner.
  if (vehicleIndex < static_cast<int>(vehicles.size()))
    if (Engine::SplinePositioner* p = PositionerOf(vehicles[static_cast<std::size_t>(vehicleIndex)]))
      firstVehicleStartingPercentage = p->ClampedPercent();
}

void PlayerControlledVehiclePool::Update() {
  if (replaceVehicles) ReplacePooledVehicles();
  HandAnimationsController();
}

PlayerControlledVehicleMovement* PlayerControlledVehiclePool::MovementAt(int index) const {
  // An index outside the queue gives null, so an empty queue leaves the current movement empty
  // instead of reading past the vector.
  if (index < 0 || index >= static_cast<int>(vehicles.size())) return nullptr;
  Engine::GameObject* o = vehicles[static_cast<std::size_t>(index)].Get();
  return o ? o->GetComponent<PlayerControlledVehicleMovement>() : nullptr;
}

void PlayerControlledVehiclePool::AddButtonEvents() {
  PlayerControlledVehicleMovement* vehicle = playerControlledVehicle.Get();
  // ReplacePooledVehicles gets here every frame while the current vehicle is past the head, so an
  // unchanged binding must return early.
  if (vehicle && boundVehicle_.Get() == vehicle) return;
  const std::array<Engine::Button*, 3> buttons{turnLeftButton.Get(), moveForwardButton.Get(), turnRightButton.Get()};
  if (vehicle) {
    // The previous vehicle's commands have to go first, or one click would command both vehicles.
    RemoveButtonEvents();
    const std::array commands{&PlayerControlledVehicleMovement::TurnLeft, &PlayerControlledVehicleMovement::MoveForward,
                              &PlayerControlledVehicleMovement::TurnRight};
    // Buttons and commands are paired by index, so both arrays must keep the order left, forward,
    // right.
    for (std::size_t i = 0; i < buttons.size(); ++i)
      if (buttons[i]) buttons[i]->onClick.Add(vehicle, commands[i]);
    boundVehicle_ = Engine::Ref<PlayerControlledVehicleMovement>(vehicle);
  }
  // Once per button and after the command just added, so a click first sends the vehicle.
  for (Engine::Button* button : buttons) {
    if (!button) continue;
    button->onClick.Remove(this, &PlayerControlledVehiclePool::ChangeVehicleIndex);
    button->onClick.Add(this, &PlayerControlledVehiclePool::ChangeVehicleIndex);
  }
}

void PlayerControlledVehiclePool::RemoveButtonEvents() {
  PlayerControlledVehicleMovement* vehicle = boundVehicle_.Get();
  // Cleared before the null test, so the next AddButtonEvents binds again even when it is given
  // the same vehicle.
  boundVehicle_ = {};
  if (!vehicle) return;
  if (Engine::Button* b = turnLeftButton.Get()) b->onClick.Remove(vehicle, &PlayerControlledVehicleMovement::TurnLeft);
  if (Engine::Button* b = moveForwardButton.Get())
    b->onClick.Remove(vehicle, &PlayerControlledVehicleMovement::MoveForward);
  if (Engine::Button* b = turnRightButton.Get())
    b->onClick.Remove(vehicle, &PlayerControlledVehicleMovement::TurnRight);
}

void PlayerControlledVehiclePool::ButtonUsability(bool value) {
  // Passing true does not bind anything, so AddButtonEvents has to run as well before the buttons
  // command a vehicle again.
  if (!value) RemoveButtonEvents();
  for (Engine::Button* button : {turnLeftButton.Get(), moveForwardButton.Get(), turnRightButton.Get()})
    if (button) button->interactable = value;
}

void PlayerControlledVehiclePool::ChangeVehicleIndex() {
  const int count = static_cast<int>(vehicles.size());
  // With three vehicles the index goes 0, 1, 2 and stays at 2, so the last vehicle remains current
  // while it drives off. changeVehicles blocks a second step until ReplacePooledVehicles sets it
  // again.
  if (vehicleIndex >= count - 1 || !changeVehicles) return;
  ++vehicleIndex;
  if (Engine::GameObject* next = vehicles[static_cast<std::size_t>(vehicleIndex)].Get())
    if (Engine::Transform* first = next->GetTransform().GetChild(0)) first->GetGameObject().SetActive(true);
  ButtonUsability(false);
  changeVehicles = false;
}

void PlayerControlledVehiclePool::CloseButtons() {
  ButtonUsability(false);
  for (Engine::Button* button : {turnLeftButton.Get(), moveForwardButton.Get(), turnRightButton.Get()}) {
    if (!button) continue;
    if (auto* group = button->GetComponent<Engine::CanvasGroup>()) {
      Engine::Tween::Fade(*group, 0.0f, kButtonFadeSeconds);
      // Update keeps running after a loss and may make the buttons interactable again, so clicks
      // are kept away through the group as well.
      group->blocksRaycasts = false;
    }
  }
}

void PlayerControlledVehiclePool::ReplacePooledVehicles() {
  const int count = static_cast<int>(vehicles.size());
  if (vehicleIndex >= count) return;
  Engine::SplinePositioner* current = PositionerOf(vehicles[static_cast<std::size_t>(vehicleIndex)]);
  const double p = current ? current->ClampedPercent() : 0.0;
  // A vehicle exactly at the head still creeps, so even the first one moves a step before this
  // branch is left. With the head at 0.3 and the next vehicle at 0.2, the gap of 0.1 takes about
  // one second at the creep rate.
  if (firstVehicleStartingPercentage >= p) {
    const double creep = static_cast<double>(Engine::Time::DeltaTime()) * kCreepRate;
    // Starts at the current vehicle, so those already sent off are left to their own movement. All
    // waiting vehicles get the same step, which keeps their differences in spline fraction until
    // one reaches the end.
    for (int i = vehicleIndex; i < count; ++i) {
      const auto& vehicle = vehicles[static_cast<std::size_t>(i)];
      SetWheels(vehicle, true);
      if (Engine::SplinePositioner* positioner = PositionerOf(vehicle))
        positioner->SetPercent(positioner->ClampedPercent() + creep);
    }
    return;
  }
  if (controlWheels)
    for (int i = vehicleIndex; i < count; ++i) SetWheels(vehicles[static_cast<std::size_t>(i)], false);
  playerControlledVehicle = Engine::Ref<PlayerControlledVehicleMovement>(MovementAt(vehicleIndex));
  AddButtonEvents();
  ButtonUsability(true);
  changeVehicles = true;
  if (count == vehicleIndex + 1) {
    // The last vehicle stays current while it drives, so switching wheels off here every frame
    // would stop its wheels on the way.
    controlWheels = false;
    Engine::GameObject* last = vehicles[static_cast<std::size_t>(vehicleIndex)].Get();
    if (!last || !last->ActiveSelf()) {
      if (LevelController* presenter = LevelController::Instance()) presenter->LevelSuccess.Invoke();
      for (Engine::Button* button : {turnLeftButton.Get(), moveForwardButton.Get(), turnRightButton.Get()})
        if (button) button->GetGameObject().SetActive(false);
      // Ends the calls from Update, so LevelSuccess is not raised again in the next frame.
      replaceVehicles = false;
    }
  }
}

void PlayerControlledVehiclePool::HandAnimationsController() {
  // The parameters are held true until the animator reports the gesture state. Dropping them
  // together with the flag then lets one click play the gesture once, without missing a transition
  // that takes several frames to start.
  if (startLeftHandAnimation) {
    Engine::Animator* hand = leftHandAnimator.Get();
    Engine::Animator* lower = AnimatorOf(leftHandLower);
    if (hand) hand->SetBool(kTurnParameter, true);
    if (lower) lower->SetBool(kMoveParameter, true);
    if (hand && hand->IsInState(kTurnLeftGestureState)) {
      startLeftHandAnimation = false;
      hand->SetBool(kTurnParameter, false);
      if (lower) lower->SetBool(kMoveParameter, false);
    }
  }
  // Works like the left hand, except that the gesture animator is driven by the "Move" parameter
  // too, not by "Turn".
  if (startRightHandAnimation) {
    Engine::Animator* hand = rightHandAnimator.Get();
    Engine::Animator* lower = AnimatorOf(rightHandLower);
    if (hand) hand->SetBool(kMoveParameter, true);
    if (lower) lower->SetBool(kMoveParameter, true);
    if (hand && hand->IsInState(kComeOnGestureState)) {
      startRightHandAnimation = false;
      hand->SetBool(kMoveParameter, false);
      if (lower) lower->SetBool(kMoveParameter, false);
    }
  }
}

void PlayerControlledVehiclePool::DescribeState(Engine::ComponentState& state) const {
  state.Set("vehicleIndex", vehicleIndex);
  state.Set("changeVehicles", changeVehicles);
  state.Set("replaceVehicles", replaceVehicles);
  state.Set("controlWheels", controlWheels);
}

}  // namespace Vehicles::PlayerControlledVehicles
