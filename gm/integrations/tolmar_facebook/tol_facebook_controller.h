#pragma once
/// The Facebook bridge: starts the Facebook SDK once the first scene has loaded, tells it
/// whether advertiser tracking may be used (following the tracking authorization), reports the
/// app activation, and pauses the game while the SDK's own screens cover it.
///
/// The SDK is the runtime's Engine::FacebookSdkService (the platform's local SDK unless a
/// mobile adapter was installed).

#include "gm/foundation/tolmar_log/tol_log.h"
#include "gm/integrations/tolmar_gm/models/idfa_authorization_status.h"

namespace TolmarFacebook {

/// Static bridge to the Facebook SDK. Main thread only. Its wait for the authorization belongs
/// to the current runtime (Engine::Runtime::Current).
class TolFacebookController {
 public:
  /// Starts the SDK (or, when it is initialized already, activates at once); the
  /// after-first-scene-load initialization.
  static void Initialize();

  /// The bridge's logger ("TolFacebookController", level Debug).
  static TolmarLog::TolLog& Log();

 private:
  static void InitCallback();
  /// The SDK shows its own screen over the game (false) or gives it back (true): game time
  /// stops while the game is hidden.
  static void OnHideGame(bool isGameShown);
  static void OnInitialize();
  static void ActivateApp();
  static void OnAuthorizationStatusChanged(TolmarGM::Models::IDFAAuthorizationStatus status);
};

}  // namespace TolmarFacebook
