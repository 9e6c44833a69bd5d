#pragma once
/// The drive of a self-driving vehicle along its waypoints.

#include <memory>
#include <vector>

#include "game/traffic/road/wheel_controller.h"
#include "game/traffic/self_driving/self_control_vehicle_settings.h"
#include "platform/core/component.h"
#include "platform/core/game_object.h"
#include "platform/core/object.h"
#include "platform/serial/record_fields.h"

namespace Vehicles::SelfControlVehicles {

/// Drives its vehicle through `destinations` at a constant speed while enabled: every frame it
/// turns toward the current marker's rotation and moves straight toward its position, the two
/// independently; it has arrived when x and z match (height is not compared) and deactivates
/// its own object at the last marker. Disabled in the template while the vehicle waits in a
/// light's queue; the light enables it at release, a crash disables it.
class SelfControlVehicleMovement : public Engine::Component {
 public:
  // ---- set in the level template ----
  /// The route's waypoints: each marker's position is a target point, its rotation the heading
  /// the vehicle turns to on the way there.
  std::vector<Engine::Ref<Engine::GameObject>> destinations;
  /// Speed and turning rate.
  std::shared_ptr<SelfControlVehicleSettings> vehicleSettings;

  // ---- run-time state ----
  /// Index of the waypoint being approached.
  int destinationIndex = 0;
  /// The wheel spinner on the same object, found before the first frame (may be empty).
  Engine::Ref<Wheels::WheelController> wheelController;

  /// While false the vehicle stands and its wheels stop (true initially).
  bool keepMoving() const { return _keepMoving; }
  /// Stops (false) or resumes (true) the drive toward the same waypoint.
  void keepMoving(bool value) { _keepMoving = value; }

  void Start() override;
  void Update() override;
  void DescribeState(Engine::ComponentState& state) const override;

  TOL_RECORD(SelfControlVehicleMovement, destinations, vehicleSettings)

 private:
  void GoToDestination();
  void ChangeDestination(const Engine::Vector3& target);
  bool _keepMoving = true;
};

}  // namespace Vehicles::SelfControlVehicles
