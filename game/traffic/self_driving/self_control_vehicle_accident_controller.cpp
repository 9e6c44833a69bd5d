/*
 * Ends a self-driving vehicle's drive when it collides with a road user and switches on its crash
 * effects.
 */
#include "game/traffic/self_driving/self_control_vehicle_accident_controller.h"

#include "game/traffic/road/road_tags.h"
#include "game/traffic/road/wheel_controller.h"
#include "game/traffic/self_driving/self_control_vehicle_movement.h"
#include "platform/physics/collision.h"

namespace Vehicles::SelfControlVehicles {

void SelfControlVehicleAccidentController::OnCollisionEnter(const Engine::Collision& collision) {
  const Engine::GameObject* other = collision.gameObject;
  if (!other || !Traffic::IsRoadUser(*other)) return;
  // Disabling the wheels alone would not last, because a running movement enables them again every
  // frame while it drives.
  if (auto* movement = GetComponent<SelfControlVehicleMovement>()) movement->SetEnabled(false);
  if (auto* wheels = GetComponent<Wheels::WheelController>()) wheels->SetEnabled(false);
  if (Engine::GameObject* e = emoji.Get()) e->SetActive(true);
  if (Engine::GameObject* s = smoke.Get()) s->SetActive(true);
}

}  // namespace Vehicles::SelfControlVehicles
