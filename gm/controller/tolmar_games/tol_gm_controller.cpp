/*
 * Forwards the wake, pause, focus and quality callbacks unchanged to the base class, whose logger
 * takes its name from the concrete type.
 */
#include "gm/controller/tolmar_games/tol_gm_controller.h"

namespace TolmarGames {

void TolGmController::OnAwake() { TolGmControllerBase::OnAwake(); }

void TolGmController::OnApplicationPause(bool paused) { TolGmControllerBase::OnApplicationPause(paused); }

void TolGmController::OnApplicationFocus(bool focused) { TolGmControllerBase::OnApplicationFocus(focused); }

void TolGmController::OnQualitySettingsApplied(int qualitySetting) {
  TolGmControllerBase::OnQualitySettingsApplied(qualitySetting);
}

}  // namespace TolmarGames
