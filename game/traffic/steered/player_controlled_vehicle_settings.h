#pragma once
/// The driving rate of player-steered vehicles (a settings asset).

#include "platform/serial/record_fields.h"

namespace Vehicles::PlayerControlledVehicles {

/// Shared by the steered vehicles of a level.
class PlayerControlledVehicleSettings {
 public:
  PlayerControlledVehicleSettings() = default;
  /// Settings with a rate of `speed` splines per second.
  explicit PlayerControlledVehicleSettings(float speed) : _carSpeed(speed) {}

  /// Driving rate as a fraction of the vehicle's spline per second of scaled time (typical
  /// 0.1 to 0.3: a whole spline in 3 to 10 seconds).
  float carSpeed() const { return _carSpeed; }
  void carSpeed(float value) { _carSpeed = value; }

  TOL_RECORD(PlayerControlledVehicleSettings, _carSpeed)

 private:
  float _carSpeed = 0;
};

}  // namespace Vehicles::PlayerControlledVehicles
