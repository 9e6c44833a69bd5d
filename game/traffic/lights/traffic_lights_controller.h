#pragma once
/// The vehicle lights of one road and the queue of self-driving vehicles at its stop line.

#include <memory>
#include <vector>

#include "game/traffic/lights/traffic_lights_settings.h"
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
///
/// Steady traffic (level data): with `releaseInterval` above zero the light releases the next
/// front vehicle again every releaseInterval plus a random 0..releaseJitter seconds (the
/// runtime's seeded Random) while its green lasts, except in the last `releaseStopSeconds` of the
/// green, so the junction is clear when the light turns red. With `recycleVehicles` a released
/// vehicle that has driven its route to the end (its object deactivated itself) joins the back of
/// the queue again, standing as the queue stood at start; a crashed one stays where it is.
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
  /// Seconds between releases within one green; 0: one release per green.
  float releaseInterval = 0;
  /// Random extra seconds (0 up to this) added to each releaseInterval.
  float releaseJitter = 0;
  /// No release in the last this many seconds of a green.
  float releaseStopSeconds = 0;
  /// Released vehicles that finished their route queue up again.
  bool recycleVehicles = false;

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

  /// Seconds of the current red phase still to run (0 outside it; the yellow after it not counted).
  float RedSecondsLeft() const;

  TOL_RECORD(TrafficLightsController, trafficLightsSettings, redLights, yellowLights, greenLights, selfControlVehicles,
             releaseInterval, releaseJitter, releaseStopSeconds, recycleVehicles)

 private:
  void RedLightsOn();
  /// Runs the yellow phase one frame; true when it has ended.
  bool YellowLightsOn();
  void GreenLightsOn();
  void ReplacePooledVehicles();
  /// Releases the front vehicle of the queue (enables its movement).
  void ReleaseFront();
  /// Puts released vehicles that finished their route back at the end of the queue.
  void RecycleFinished();

  std::vector<Engine::Ref<Engine::GameObject>> released_;  // released and still on their route
  Engine::Quaternion queueRotation_{};                     // the front vehicle's rotation at start
  float nextReleaseAt_ = 0;                                // green time of the next release
};

}  // namespace Traffic::TrafficLights
