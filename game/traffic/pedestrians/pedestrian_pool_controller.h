#pragma once
/// The lights of one pedestrian crossing and the group of pedestrians waiting at it.

#include <memory>
#include <vector>

#include "game/traffic/lights/traffic_lights_controller.h"
#include "game/traffic/lights/traffic_lights_settings.h"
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
///
/// Level data for steady crossings: with `roadLights` the crossing follows the vehicle light of
/// the road it crosses instead of its own timers (green while that light shows red, for at most
/// the first `walkSeconds` of that red when walkSeconds is above 0), so walkers cross while the
/// road's traffic waits; `randomExtraRedSeconds` lengthens each red of
/// the crossing's own timers by a random 0..that many seconds (the runtime's seeded Random); with
/// `recyclePedestrians` a pedestrian that has walked its route to the end (its object deactivated
/// itself) stands at its starting place again and waits at the back of the group.
class PedestrianPoolController : public Engine::Component {
 public:
  // ---- set in the level template ----
  /// Only the red and green durations are used.
  std::shared_ptr<Traffic::TrafficLights::TrafficLightsSettings> trafficLightsSettings;
  /// Shared lamp materials of the crossing.
  std::shared_ptr<Engine::Material> redLights;
  std::shared_ptr<Engine::Material> greenLights;
  /// The road's vehicle light this crossing follows (empty: its own timers).
  Engine::Ref<Traffic::TrafficLights::TrafficLightsController> roadLights;
  /// With roadLights: seconds of green at the start of each red of the road (0: all of it).
  float walkSeconds = 0;
  /// Random extra seconds (0 up to this) of each red of the crossing's own timers.
  float randomExtraRedSeconds = 0;
  /// Pedestrians that finished their route wait again.
  bool recyclePedestrians = false;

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
  /// Seconds of the current red phase still to run (0 while green, and with roadLights, where
  /// the crossing keeps no timer of its own).
  float RedSecondsLeft() const;
  /// A pedestrian this crossing sent is still on its way (walking, not hit).
  bool AnyoneWalking() const;

  void Start() override;
  void Update() override;
  void DescribeState(Engine::ComponentState& state) const override;

  TOL_RECORD(PedestrianPoolController, trafficLightsSettings, redLights, greenLights, roadLights, walkSeconds,
             randomExtraRedSeconds, recyclePedestrians)

 private:
  struct Walker {
    Engine::Ref<Engine::GameObject> pedestrian;
    Engine::Vector3 position{};
    Engine::Quaternion rotation{};
  };

  void RedLightsOn();
  void GreenLightsOn();
  /// One frame of a crossing that follows `roadLights`.
  void FollowRoad(const Traffic::TrafficLights::TrafficLightsController& road);
  /// Sends the next waiting pedestrian across (once per green).
  void SendNext();
  void RecycleFinished();
  void DrawExtraRed();

  std::vector<Walker> starts_;                            // every pedestrian's starting place
  std::vector<Engine::Ref<Engine::GameObject>> walking_;  // sent and still on their route
  float extraRed_ = 0;                                    // this red's random extra seconds
  float roadRedTime_ = 0;                                 // seconds since the road's light turned red
};

}  // namespace Pedestrians
