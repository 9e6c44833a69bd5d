/*
 * Drives a vehicle from marker to marker, turning and moving it a little each frame and
 * deactivating it after the last one. The keepMoving flag is read at the start of each frame, so a
 * halt keeps the waypoint index and the drive later resumes from where it stood.
 */
#include "game/traffic/self_driving/self_control_vehicle_movement.h"

#include "platform/core/component_state.h"
#include "platform/core/runtime.h"

namespace Vehicles::SelfControlVehicles {

void SelfControlVehicleMovement::Start() {
  wheelController = Engine::Ref<Wheels::WheelController>(GetComponent<Wheels::WheelController>());
}

void SelfControlVehicleMovement::Update() {
  if (!_keepMoving) {
    if (auto* wheels = wheelController.Get()) wheels->SetEnabled(false);
    return;
  }
  GoToDestination();
}

void SelfControlVehicleMovement::GoToDestination() {
  // Enabling the wheels every driving frame undoes the switch-off made while the vehicle was held.
  if (auto* wheels = wheelController.Get()) wheels->SetEnabled(true);
  if (destinationIndex < 0 || destinationIndex >= static_cast<int>(destinations.size())) return;
  Engine::GameObject* marker = destinations[static_cast<std::size_t>(destinationIndex)].Get();
  if (!marker || !vehicleSettings) return;
  const float dt = Engine::Time::DeltaTime();
  Engine::Transform& t = GetTransform();
  const Engine::Transform& target = marker->GetTransform();
  // A turning rate of 1 in a 0.02 s frame allows up to 1 × 0.02 × 100 = 2 degrees.
  t.SetRotation(Engine::Quaternion::RotateTowards(t.Rotation(), target.Rotation(),
                                                  vehicleSettings->rotationSpeed() * dt * 100.0f));
  t.SetPosition(Engine::Vector3::MoveTowards(t.Position(), target.Position(), vehicleSettings->vehicleSpeed() * dt));
  ChangeDestination(target.Position());
}

void SelfControlVehicleMovement::ChangeDestination(const Engine::Vector3& target) {
  const Engine::Vector3 p = GetTransform().Position();
  if (!Engine::Mathf::Approximately(p.x, target.x) || !Engine::Mathf::Approximately(p.z, target.z)) return;
  // With three markers, arrivals at index 0 and 1 advance the index, and arrival at index 2
  // deactivates the vehicle.
  if (destinationIndex < static_cast<int>(destinations.size()) - 1)
    ++destinationIndex;
  else
    GetGameObject().SetActive(false);
}

void SelfControlVehicleMovement::DescribeState(Engine::ComponentState& state) const {
  state.Set("destinationIndex", destinationIndex);
  state.Set("keepMoving", _keepMoving);
}

}  // namespace Vehicles::SelfControlVehicles
