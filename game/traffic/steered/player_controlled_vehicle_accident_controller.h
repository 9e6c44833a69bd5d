#pragma once
/// What a player-steered vehicle does when it hits another road user.

#include "platform/core/component.h"
#include "platform/core/game_object.h"
#include "platform/core/object.h"
#include "platform/serial/record_fields.h"

namespace Vehicles::PlayerControlledVehicles {

/// On a collision with a body tagged "Car", "Bulldozer" or "Pedestrian", in this order: the
/// vehicle's movement and wheels stop, the level is lost (`LevelFailed`), `emoji` and `smoke`
/// show. Other tags are ignored. The crashed vehicle stays where it is, active.
class PlayerControlledVehicleAccidentController : public Engine::Component {
 public:
  /// Shown at a crash; inactive until then (set in the template).
  Engine::Ref<Engine::GameObject> emoji;
  Engine::Ref<Engine::GameObject> smoke;

  void OnCollisionEnter(const Engine::Collision& collision) override;

  TOL_RECORD(PlayerControlledVehicleAccidentController, emoji, smoke)
};

}  // namespace Vehicles::PlayerControlledVehicles
