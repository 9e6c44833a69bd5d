#pragma once
/// Speed and turning rate of self-driving vehicles (a settings asset).

#include "platform/serial/record_fields.h"

namespace Vehicles::SelfControlVehicles {

/// How fast the self-driving vehicles that share it drive and turn.
class SelfControlVehicleSettings {
 public:
  SelfControlVehicleSettings() = default;
  /// Settings with the given speed (units per second) and turning rate (hundreds of degrees
  /// per second).
  SelfControlVehicleSettings(float speed, float turnRate) : _vehicleSpeed(speed), _rotationSpeed(turnRate) {}

  /// Driving speed, world units per second (typical 5 to 10).
  float vehicleSpeed() const { return _vehicleSpeed; }
  /// Turning rate in hundreds of degrees per second: at most `rotationSpeed` × 100 degrees of
  /// turn per second of scaled time (typical 1 to 3).
  float rotationSpeed() const { return _rotationSpeed; }

  TOL_RECORD(SelfControlVehicleSettings, _vehicleSpeed, _rotationSpeed)

 private:
  float _vehicleSpeed = 0;
  float _rotationSpeed = 0;
};

}  // namespace Vehicles::SelfControlVehicles
