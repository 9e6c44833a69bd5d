#pragma once
/// The lights of one pedestrian crossing and the group of pedestrians waiting at it.

#include <memory>
#include <vector>

#include "game/traffic/traffic_lights_settings.h"
#include "platform/animation/material.h"
#include "platform/core/component.h"
#include "platform/core/game_object.h"
#include "platform/core/object.h"
#include "platform/serial/record_fields.h"

namespace Pedestrians {

/// Animator parameters of pedestrians (bools).
inline constexpr const char* kWalkParameter = "Walk";
inline constexpr const char* kIdleParameter = "Idle";
inline constexpr const char* kSurpriseParameter = "Surprise";

/// Runs the crossing's red and green lamps on timers of their own (no yellow) and, in the first
/// frame of every green phase, sends the next waiting pedestrian (its direct children, in child
/// order) across by enabling its PedestrianMovement and setting "Walk". When the level is lost
/// anywhere, the pedestrians still waiting stop in surprise. A pedestrian accident at this
/// crossing disables the component, freezing its lamps.
class PedestrianPoolController : public Engine::Component {
 public:
  // ---- set in the level template ----
  /// Only the red and green durations are used.
  std::shared_ptr<Traffic::TrafficLights::TrafficLightsSettings> trafficLightsSettings;
  /// Shared lamp materials of the crossing.
  std::shared_ptr<Engine::Material> redLights;
  std::shared_ptr<Engine::Material> greenLights;

  // ---- run-time state ----
  /// The waiting pedestrians, front first (filled before the first frame).
  std::vector<Engine::Ref<Engine::GameObject>> pedestrians;
  bool redLightsOn = true;
  bool greenLightsOn = false;
  /// A pedestrian has been sent in the current green phase.
  bool pedestrianMoved = false;
  /// Phase timers, seconds.
  float redLightsTime = 0;
  float greenLightsTime = 0;

  /// Level-failure callback: every pedestrian still waiting stops walking and shows surprise.
  void StopPedestrians();

  void Start() override;
  void Update() override;
  void DescribeState(Engine::ComponentState& state) const override;

  TOL_RECORD(PedestrianPoolController, trafficLightsSettings, redLights, greenLights)

 private:
  void RedLightsOn();
  void GreenLightsOn();
};

}  // namespace Pedestrians
