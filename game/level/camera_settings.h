#pragma once
/// Tuning of the drag-to-look camera rig, a settings asset that several rigs may share.

#include "platform/serial/record_fields.h"

namespace CameraControl {

/// Settings asset of the drag-to-look rig. One asset may be shared by several rigs: they then
/// share one start yaw, written by the rig whose start hook runs last.
class CameraSettings {
 public:
  /// Degrees of yaw per pixel of drag step per second (typical 2..10).
  float rotationSpeed() const { return _rotationSpeed; }
  /// Total width of the allowed yaw range in degrees, centred on the start yaw (typical 60).
  float lookingAngle() const { return _lookingAngle; }
  /// Yaw in degrees (0..360) of the rig when its scene started; written by the rig.
  float playerStartAngleY() const { return _playerStartAngleY; }
  void setPlayerStartAngleY(float degrees) { _playerStartAngleY = degrees; }

  TOL_RECORD(CameraSettings, _rotationSpeed, _lookingAngle, _playerStartAngleY)

 private:
  float _rotationSpeed = 5.0f;
  float _lookingAngle = 60.0f;
  float _playerStartAngleY = 0.0f;
};

}  // namespace CameraControl
