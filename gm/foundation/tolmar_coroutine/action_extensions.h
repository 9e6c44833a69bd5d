#pragma once
/// Action-first convenience that forwards to the CoroutineController.

#include <optional>
#include <string>

#include "gm/foundation/tolmar_coroutine/coroutine_controller.h"

namespace TolmarCoroutine {

/// Forwarders taking the action first.
class ActionExtensions {
 public:
  /// CoroutineController::DoAfterGivenTime(time seconds of real time, action, key, no override).
  static void DoAfterGivenTime(CoroutineController::Action action, float time,
                               std::optional<std::string> key = std::nullopt);
};

}  // namespace TolmarCoroutine
