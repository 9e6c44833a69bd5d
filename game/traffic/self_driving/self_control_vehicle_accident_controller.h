#pragma once
/// What a self-driving vehicle does when it hits another road user.

#include "platform/core/component.h"
#include "platform/core/game_object.h"
#include "platform/core/object.h"
#include "platform/serial/record_fields.h"

namespace Vehicles::SelfControlVehicles {

/// On a collision with a body tagged "Car", "Bulldozer" or "Pedestrian" the vehicle stops where
/// it is (movement and wheels disabled) and shows `emoji` and `smoke`. Other tags are ignored.
/// The level's outcome comes from the other party's accident component, not from here.
class SelfControlVehicleAccidentController : public Engine::Component {
 public:
  /// Shown at a crash; inactive until then (set in the template).
  Engine::Ref<Engine::GameObject> emoji;
  Engine::Ref<Engine::GameObject> smoke;

  void OnCollisionEnter(const Engine::Collision& collision) override;

  TOL_RECORD(SelfControlVehicleAccidentController, emoji, smoke)
};

}  // namespace Vehicles::SelfControlVehicles
