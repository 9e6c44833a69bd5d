#pragma once
/// The stop line of a self-driving lane in front of a pedestrian crossing.

#include <vector>

#include "game/traffic/pedestrians/pedestrian_pool_controller.h"
#include "game/traffic/self_driving/self_control_vehicle_movement.h"
#include "platform/core/component.h"
#include "platform/core/object.h"
#include "platform/serial/record_fields.h"

namespace Pedestrians {

/// A trigger zone on a self-driving lane just before `crossing`. A self-driving vehicle inside
/// the zone stands (its movement's keepMoving off) while the crossing shows green or one of its
/// pedestrians is still on the way, and drives on when the crossing is clear again; one that
/// leaves the zone is no longer held. Player-steered vehicles are not held: keeping off the
/// crossing is the player's part.
class CrossingStopLine : public Engine::Component {
 public:
  /// The crossing whose lights the lane obeys.
  Engine::Ref<PedestrianPoolController> crossing;

  void Update() override;
  void OnTriggerEnter(Engine::Collider& other) override;
  void OnTriggerExit(Engine::Collider& other) override;
  void DescribeState(Engine::ComponentState& state) const override;

  TOL_RECORD(CrossingStopLine, crossing)

 private:
  /// The crossing shows green or a pedestrian of it is still walking.
  bool CrossingBusy() const;

  std::vector<Engine::Ref<Vehicles::SelfControlVehicles::SelfControlVehicleMovement>> held_;
};

}  // namespace Pedestrians
