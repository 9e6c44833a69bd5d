#pragma once
/// The walk of a pedestrian across its crossing.

#include <memory>
#include <vector>

#include "game/traffic/pedestrians/pedestrian_settings.h"
#include "platform/core/component.h"
#include "platform/core/game_object.h"
#include "platform/core/object.h"
#include "platform/serial/record_fields.h"

namespace Pedestrians {

/// Walks its pedestrian through `destinations` while enabled: it faces each new waypoint at
/// once (upright), then moves straight toward it at the settings' speed; it has arrived when x
/// and z match (height is not compared) and deactivates its own object at the last waypoint.
/// Disabled in the template while the pedestrian waits; the crossing enables it.
class PedestrianMovement : public Engine::Component {
 public:
  // ---- set in the level template ----
  /// The walking route.
  std::vector<Engine::Ref<Engine::GameObject>> destinations;
  /// Walking speed.
  std::shared_ptr<PedestrianSettings> pedestrianSettings;

  // ---- run-time state ----
  /// The pedestrian must face the current waypoint before its next step.
  bool lookAtDestination = true;
  /// Index of the waypoint being approached.
  int destinationIndex = 0;

  void Update() override;
  void DescribeState(Engine::ComponentState& state) const override;

  TOL_RECORD(PedestrianMovement, destinations, pedestrianSettings)

 private:
  void GoToDestination();
  void ChangeDestination(const Engine::Vector3& target);
};

}  // namespace Pedestrians
