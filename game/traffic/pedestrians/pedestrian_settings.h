#pragma once
/// Walking speed and hit emoji of pedestrians (a settings asset).

#include <memory>

#include "platform/core/object_template.h"
#include "platform/serial/record_fields.h"

namespace Pedestrians {

/// Shared by the pedestrians of a level.
class PedestrianSettings {
 public:
  PedestrianSettings() = default;
  /// Settings with the given walking speed (units per second) and emoji template.
  explicit PedestrianSettings(float speed, std::shared_ptr<Engine::ObjectTemplate> emojiTemplate = {})
      : _pedestrianSpeed(speed), _emoji(std::move(emojiTemplate)) {}

  /// Walking speed, world units per second (typical 1 to 2).
  float pedestrianSpeed() const { return _pedestrianSpeed; }
  /// Template of the emoji shown above a pedestrian who is hit (may be empty).
  const std::shared_ptr<Engine::ObjectTemplate>& emoji() const { return _emoji; }

  TOL_RECORD(PedestrianSettings, _pedestrianSpeed, _emoji)

 private:
  float _pedestrianSpeed = 0;
  std::shared_ptr<Engine::ObjectTemplate> _emoji;
};

}  // namespace Pedestrians
