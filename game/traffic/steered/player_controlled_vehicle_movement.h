#pragma once
/// The drive of a player-steered vehicle along its spline.

#include <memory>

#include "game/traffic/road/wheel_controller.h"
#include "game/traffic/steered/player_controlled_vehicle_settings.h"
#include "platform/animation/spline_positioner.h"
#include "platform/core/component.h"
#include "platform/core/game_object.h"
#include "platform/core/object.h"
#include "platform/serial/record_fields.h"

namespace Vehicles::PlayerControlledVehicles {

/// A queued vehicle that the player sends off with one of the three buttons. Every frame it
/// runs one drive step per command received (turn left, move forward, turn right; never
/// cleared), so one command drives it at the settings' rate and each further one adds the same
/// rate again. A drive step hides `vehicleArrow`, spins the wheels, moves the spline positioner
/// on the same object on by `carSpeed` × time step and deactivates the vehicle at 0.9 of the
/// spline. All three commands follow the same spline: the route is the positioner's.
class PlayerControlledVehicleMovement : public Engine::Component {
 public:
  /// Fraction of the spline at which the vehicle vanishes (the single-precision constant).
  static constexpr float kVanishAt = 0.9f;

  // ---- set in the level template ----
  /// Marker on the vehicle, hidden as soon as it drives (may be empty).
  Engine::Ref<Engine::GameObject> vehicleArrow;
  /// The driving rate.
  std::shared_ptr<PlayerControlledVehicleSettings> playerControlledVehicle;
  /// Kept with the vehicle for the level's layout; the drive does not read them.
  Engine::Ref<Engine::GameObject> turnLeftPath;
  Engine::Ref<Engine::GameObject> moveForwardPath;
  Engine::Ref<Engine::GameObject> turnRightPath;

  // ---- run-time state ----
  /// The wheel spinner on the same object, found before the first frame (may be empty).
  Engine::Ref<Wheels::WheelController> wheelController;

  /// Commands received (never cleared).
  bool turnLeft() const { return _turnLeft; }
  bool moveForward() const { return _moveForward; }
  bool turnRight() const { return _turnRight; }
  /// While false the vehicle stands and its wheels stop (true initially).
  bool keepMoving() const { return _keepMoving; }
  void keepMoving(bool value) { _keepMoving = value; }

  /// Button operations: each sets its command.
  void TurnLeft() { _turnLeft = true; }
  void MoveForward() { _moveForward = true; }
  void TurnRight() { _turnRight = true; }

  void Start() override;
  void Update() override;
  void DescribeState(Engine::ComponentState& state) const override;

  TOL_RECORD(PlayerControlledVehicleMovement, vehicleArrow, playerControlledVehicle, turnLeftPath, moveForwardPath,
             turnRightPath)

 private:
  void GoToDestination();

  bool _turnLeft = false;
  bool _moveForward = false;
  bool _turnRight = false;
  bool _keepMoving = true;
};

}  // namespace Vehicles::PlayerControlledVehicles
