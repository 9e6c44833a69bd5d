#pragma once
/// The player's own signal in the traffic levels: when sending a vehicle is safe.

#include <string>
#include <vector>

#include "game/traffic/lights/traffic_lights_controller.h"
#include "game/traffic/pedestrians/pedestrian_pool_controller.h"
#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/object.h"
#include "platform/serial/record_fields.h"
#include "platform/ui/image.h"
#include "platform/ui/text.h"

namespace Traffic {

/// A big HUD lamp for the lane the player commands. It shows "SEND" on a green lamp while every
/// light in `roadLights` (the cross traffic) shows red with more than `clearSeconds` of it left
/// and no crossing in `crossings` is busy (green, a pedestrian of it still on the way, or, for a
/// crossing on its own timers, less than clearSeconds of red left); otherwise "WAIT" on a red
/// lamp. A vehicle sent while it shows SEND crosses before the cross traffic or the walkers come.
class PlayerLaneSignal : public Engine::Component {
 public:
  static constexpr Engine::Color kGoColor{0.15f, 0.8f, 0.25f, 1.0f};
  static constexpr Engine::Color kWaitColor{0.85f, 0.15f, 0.12f, 1.0f};
  static constexpr const char* kGoText = "SEND";
  static constexpr const char* kWaitText = "WAIT";

  /// The cross traffic's lights.
  std::vector<Engine::Ref<TrafficLights::TrafficLightsController>> roadLights;
  /// The pedestrian crossings the player's vehicles pass.
  std::vector<Engine::Ref<Pedestrians::PedestrianPoolController>> crossings;
  /// Seconds of red a light or crossing must still have for SEND (the time a vehicle needs to pass).
  float clearSeconds = 0;
  /// The lamp (coloured) and its label.
  Engine::Ref<Engine::Image> lamp;
  Engine::Ref<Engine::Text> label;

  /// The signal says SEND: sending the current vehicle now is safe.
  bool Go() const { return go_; }

  void Update() override;
  void DescribeState(Engine::ComponentState& state) const override;

  TOL_RECORD(PlayerLaneSignal, roadLights, crossings, clearSeconds, lamp, label)

 private:
  bool Safe() const;
  bool go_ = false;
};

}  // namespace Traffic
