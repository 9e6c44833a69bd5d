/*
 * Start finds the wheel spinner, and each Update then either holds the vehicle with its wheels off
 * or runs GoToDestination once per command flag that is set. No flag is cleared here, so one click
 * keeps the vehicle driving until GoToDestination deactivates its object.
 */
#include "game/traffic/steered/player_controlled_vehicle_movement.h"

#include "platform/core/component_state.h"
#include "platform/core/runtime.h"

namespace Vehicles::PlayerControlledVehicles {

void PlayerControlledVehicleMovement::Start() {
  wheelController = Engine::Ref<Wheels::WheelController>(GetComponent<Wheels::WheelController>());
}

void PlayerControlledVehicleMovement::Update() {
  if (!_keepMoving) {
    if (auto* wheels = wheelController.Get()) wheels->SetEnabled(false);
    return;
  }
  // With a rate of 0.2, one command covers 0.2 of the spline per second and two commands cover
  // 0.4.
  for (bool command : {_turnLeft, _moveForward, _turnRight})
    if (command) GoToDestination();
}

void PlayerControlledVehicleMovement::GoToDestination() {
  if (Engine::GameObject* arrow = vehicleArrow.Get()) arrow->SetActive(false);
  if (auto* wheels = wheelController.Get()) wheels->SetEnabled(true);
  auto* positioner = GetComponent<Engine::SplinePositioner>();
  if (!positioner) return;
  const float rate = playerControlledVehicle ? playerControlledVehicle->carSpeed() : 0.0f;
  const float step = rate * Engine::Time::DeltaTime();  // single precision, as the rate is kept
  positioner->SetPercent(positioner->ClampedPercent() + static_cast<double>(step));
  // For the last vehicle of the queue, the pool reads the inactive object as the sign that the
  // level is won.
  if (positioner->ClampedPercent() >= static_cast<double>(kVanishAt)) GetGameObject().SetActive(false);
}

void PlayerControlledVehicleMovement::DescribeState(Engine::ComponentState& state) const {
  state.Set("turnLeft", _turnLeft);
  state.Set("moveForward", _moveForward);
  state.Set("turnRight", _turnRight);
  state.Set("keepMoving", _keepMoving);
}

}  // namespace Vehicles::PlayerControlledVehicles
