/*
 * Keeps a list of the self-driving vehicles inside the zone and sets their keepMoving flag every
 * frame from the state of the crossing.
 */
#include "game/traffic/self_driving/crossing_stop_line.h"

#include <algorithm>

#include "platform/core/component_state.h"
#include "platform/physics/collider.h"

namespace Pedestrians {

using Vehicles::SelfControlVehicles::SelfControlVehicleMovement;

bool CrossingStopLine::CrossingBusy() const {
  const PedestrianPoolController* pool = crossing.Get();
  // A disabled crossing counts as clear even if its green flag is still set, so its held vehicles
  // are released.
  return pool != nullptr && pool->IsEnabled() && (pool->greenLightsOn || pool->AnyoneWalking());
}

void CrossingStopLine::Update() {
  const bool busy = CrossingBusy();
  for (const auto& entry : held_)
    if (SelfControlVehicleMovement* movement = entry.Get()) movement->keepMoving(!busy);
}

void CrossingStopLine::OnTriggerEnter(Engine::Collider& other) {
  auto* movement = other.GetGameObject().GetComponent<SelfControlVehicleMovement>();
  if (movement == nullptr) return;
  // A vehicle already listed is not added again, so each appears once in the held count.
  for (const auto& entry : held_)
    if (entry.Get() == movement) return;
  held_.emplace_back(movement);
  if (CrossingBusy()) movement->keepMoving(false);
}

void CrossingStopLine::OnTriggerExit(Engine::Collider& other) {
  auto* movement = other.GetGameObject().GetComponent<SelfControlVehicleMovement>();
  if (movement == nullptr) return;
  std::erase_if(held_, [movement](const auto& entry) { return entry.Get() == nullptr || entry.Get() == movement; });
  // Update no longer reaches a vehicle taken off the list, so without this a held one would keep
  // standing.
  movement->keepMoving(true);
}

void CrossingStopLine::DescribeState(Engine::ComponentState& state) const {
  state.Set("busy", CrossingBusy());
  state.Set("held", static_cast<int>(held_.size()));
}

}  // namespace Pedestrians
