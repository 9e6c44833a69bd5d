#pragma once
/// The GM controller component a game places in its first scene (scene type "TolGmController").

#include "gm/controller/tolmar_gm/tol_gm_controller_base.h"

namespace TolmarGames {

/// The concrete GM controller; its overrides only call the base.
class TolGmController : public TolmarGM::TolGmControllerBase {
 public:
  void OnAwake() override;
  void OnApplicationPause(bool paused) override;
  void OnApplicationFocus(bool focused) override;
  void OnQualitySettingsApplied(int qualitySetting) override;
};

}  // namespace TolmarGames
