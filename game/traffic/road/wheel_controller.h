#pragma once
/// The wheel spinner of a vehicle: turns its wheels while the component is enabled.

#include <memory>
#include <vector>

#include "game/traffic/road/wheel_settings.h"
#include "platform/core/component.h"
#include "platform/core/game_object.h"
#include "platform/core/object.h"
#include "platform/serial/record_fields.h"

namespace Vehicles::Wheels {

/// Spins `wheels` about their own local x axes at `wheelSettings`' rate every frame while
/// enabled. Vehicles switch it on while they drive and off when they stand or crash; nothing
/// else is read or written.
class WheelController : public Engine::Component {
 public:
  /// The wheel objects, turned in this order each frame (set in the template).
  std::vector<Engine::Ref<Engine::GameObject>> wheels;
  /// The shared spin rate (set in the template; no spin without it).
  std::shared_ptr<WheelSettings> wheelSettings;

  void Update() override;

  TOL_RECORD(WheelController, wheels, wheelSettings)
};

}  // namespace Vehicles::Wheels
