/*
 * Moves the action and its key on to the controller, with override off and real time on.
 */
#include "gm/foundation/tolmar_coroutine/action_extensions.h"

namespace TolmarCoroutine {

void ActionExtensions::DoAfterGivenTime(CoroutineController::Action action, float time,
                                        std::optional<std::string> key) {
  CoroutineController::DoAfterGivenTime(time, std::move(action), std::move(key), false, true);
}

}  // namespace TolmarCoroutine
