#pragma once
/// The bulldozer's marker component.

#include "platform/core/component.h"
#include "platform/core/game_object.h"
#include "platform/core/object.h"
#include "platform/serial/record_fields.h"

/// Marks the bulldozer and holds its control stick; it has no behaviour. What moves the
/// bulldozer (in the building-site level, a steered-vehicle pool of one) is level-template data.
class BulldozerMovement : public Engine::Component {
 public:
  /// The bulldozer's control stick (set in the template; may be empty).
  Engine::Ref<Engine::GameObject> movementStick;

  TOL_RECORD(BulldozerMovement, movementStick)
};
