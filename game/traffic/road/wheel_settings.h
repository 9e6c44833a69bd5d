#pragma once
/// The wheel spin rate shared by the vehicles of a level (a settings asset).

#include "platform/serial/record_fields.h"

namespace Vehicles::Wheels {

/// Settings asset of the wheel spinners: one spin rate for every vehicle that refers to it.
class WheelSettings {
 public:
  WheelSettings() = default;
  /// Settings with a spin rate of `rotationSpeed` hundreds of degrees per second.
  explicit WheelSettings(float rotationSpeed) : _rotationSpeed(rotationSpeed) {}

  /// Wheel spin rate in hundreds of degrees per second (a wheel turns `rotationSpeed` × 100
  /// degrees per second of scaled time; typical 5 to 10).
  float rotationSpeed() const { return _rotationSpeed; }

  TOL_RECORD(WheelSettings, _rotationSpeed)

 private:
  float _rotationSpeed = 0;
};

}  // namespace Vehicles::Wheels
