#pragma once
/// The vehicle lights of one road and the queue of self-driving vehicles at its stop line.

#include <memory>
#include <vector>

#include "game/traffic/traffic_lights_settings.h"
#include "platform/animation/material.h"
#include "platform/core/component.h"
#include "platform/core/game_object.h"
#include "platform/core/math.h"
#include "platform/core/object.h"
#include "platform/serial/record_fields.h"

namespace Traffic::TrafficLights {

/// Cycles red, yellow, green, yellow on timers alone and lights the lamps by the glow keyword
/// on the three shared lamp materials. In the first frame of every green phase it releases the
/// front vehicle of its queue (enables its SelfControlVehicleMovement); every frame it slides
/// the waiting vehicles forward at 2 units per second until the new front vehicle stands in
/// the stop-line slot. A phase ends in the first frame whose accumulated time steps reach its
/// duration; the overshoot is dropped.
///
/// The queue spacing is taken from the first two vehicles before the first frame. A queue of
/// one vehicle has spacing zero: that vehicle is released by the first green and nothing slides.
class TrafficLightsController : public Engine::Component {
 public:
  /// Queue speed while closing a gap, world units per second.
  static constexpr float kQueueSpeed = 2.0f;
  /// The front vehicle counts as standing in the slot within this distance, world units.
  static constexpr float kQueueRest = 0.1f;

  // ---- set in the level template ----
  /// The phase durations.
  std::shared_ptr<TrafficLightsSettings> trafficLightsSettings;
  /// Shared lamp materials; every lamp of one colour on this road uses the same one.
  std::shared_ptr<Engine::Material> redLights;
  std::shared_ptr<Engine::Material> yellowLights;
  std::shared_ptr<Engine::Material> greenLights;
  /// The waiting queue, front vehicle first; each carries a disabled SelfControlVehicleMovement.
  std::vector<Engine::Ref<Engine::GameObject>> selfControlVehicles;

  // ---- run-time state ----
  /// The red phase (with the yellow after it) is running.
  bool redLightsOn = true;
  /// The green phase (with the yellow after it) is running.
  bool greenLightsOn = false;
  /// A vehicle has been released in the current green phase.
  bool vehicleMoved = false;
  /// Phase timers, seconds.
  float redLightsTime = 0;
  float yellowLightsTime = 0;
  float greenLightsTime = 0;
  /// Queue spacing: first queued vehicle's position minus the second's (zero for one vehicle).
  Engine::Vector3 vehicleDistance{};
  /// The stop-line slot: the first queued vehicle's position before the first frame.
  Engine::Vector3 firstVehiclePosition{};

  void Start() override;
  void Update() override;
  void DescribeState(Engine::ComponentState& state) const override;

  TOL_RECORD(TrafficLightsController, trafficLightsSettings, redLights, yellowLights, greenLights, selfControlVehicles)

 private:
  void RedLightsOn();
  /// Runs the yellow phase one frame; true when it has ended.
  bool YellowLightsOn();
  void GreenLightsOn();
  void ReplacePooledVehicles();
};

}  // namespace Traffic::TrafficLights
