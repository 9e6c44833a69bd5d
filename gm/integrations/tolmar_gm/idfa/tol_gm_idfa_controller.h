#pragma once
/// The GM library's gate for the user's authorization of advertising tracking: the status
/// other services read, the remote switches of the prompting policy, the events they subscribe
/// to and the stored request flags.
///
/// The operating system's authorization request exists only on iOS, and it is not part of this
/// build: on every platform the controller answers that no authorization is needed, leaves the
/// status at NotNecessary, never raises the status or native-prompt events and runs a caller's
/// callback before returning. On an iOS device profile this is said once in the log.

#include <functional>
#include <memory>

#include "gm/core/tolmar_gm/remote_settings/remote_variable.h"
#include "gm/foundation/tolmar_log/tol_log.h"
#include "gm/integrations/tolmar_gm/models/idfa_authorization_status.h"
#include "platform/core/event.h"

namespace TolmarGM {

/// Static tracking-authorization controller. Main thread only. Its status, events, remote
/// switches and pending callback belong to the current runtime (Engine::Runtime::Current).
class TolGmIDFAController {
 public:
  /// Current authorization status (writable); nothing in this build changes it.
  static Models::IDFAAuthorizationStatus& IDFAAuthorizationStatus();

  /// Raised when the status changes (never here).
  static Engine::Event<Models::IDFAAuthorizationStatus>& AuthorizationStatusChanged();
  /// Raised (atStart, isInitial) so that the game shows its own screen before the request.
  static Engine::Event<bool, bool>& IDFACustomUiAuthorizationInitiated();
  /// Raised (atStart, isInitial, count) when the system request is shown (never here).
  static Engine::Event<bool, bool, int>& IDFANativeUiAuthorizationInitiated();

  /// Preference key: a request was made (int 1).
  static inline const char* IDFAAuthorizationRequestedKey = "idfaAuthorizationRequested";
  /// Preference key: the in-game initial request was shown (int 1).
  static inline const char* IDFAAuthorizationInGameInitialShownKey = "idfaAuthorizationInGameInitialShown";
  /// Preference key: number of requests tried.
  static inline const char* IDFAAuthorizationTotalTryCountKey = "idfaAuthorizationTotalTryCount";

  /// Remote keys and defaults of the policy switches.
  static constexpr const char* IntervalRemoteKey = "idfaAuthorizationInterval";
  static constexpr int IntervalDefault = 3;
  static constexpr const char* InitialThresholdRemoteKey = "idfaAuthorizationInitialThreshold";
  static constexpr int InitialThresholdDefault = 1;
  static constexpr const char* EnabledRemoteKey = "idfaAuthorizationEnabled";
  static constexpr bool EnabledDefault = true;
  static constexpr const char* WithCustomUiRemoteKey = "idfaAuthorizationWithCustomUi";
  static constexpr bool WithCustomUiDefault = false;

  /// Creates the four remote variables (once per runtime; the after-first-scene-load
  /// initialization).
  static void Initialize();

  /// Stores `callback` as the pending one (replacing any), asks IsAuthorizationNeeded(), then
  /// runs the pending callback: here always before returning.
  static void TryToInitiateAuthorization(bool overrideInterval = false, bool atStart = false,
                                         std::function<void()> callback = {});
  /// When requests are enabled and none was made: stores the request flag, then asks
  /// IsAuthorizationNeeded(). Otherwise nothing.
  static void RequestAuthorization(bool atStart = false, bool isInitial = false);
  /// Logs that the request exists only on iOS and answers false.
  static bool IsAuthorizationNeeded();
  /// Runs the pending callback, if any, and clears it.
  static void ExecuteCallback();

  /// "idfaAuthorizationRequested" reads 1.
  static bool IDFAAuthorizationRequested();
  /// "idfaAuthorizationInGameInitialShown" reads 1.
  static bool IDFAAuthorizationInGameInitialShown();

  /// The remote switches; null before Initialize.
  static const RemoteSettings::RemoteInt* AuthorizationInterval();
  static const RemoteSettings::RemoteInt* AuthorizationInitialThreshold();
  static const RemoteSettings::RemoteBool* AuthorizationEnabled();
  static const RemoteSettings::RemoteBool* AuthorizationWithCustomUi();

  /// The controller's logger ("TolGmIDFAController", level Debug).
  static TolmarLog::TolLog& Log();

 private:
  static void SetIDFAAuthorizationRequested(bool value);
  static void SetIDFAAuthorizationInGameInitialShown(bool value);
  static int IDFAAuthorizationTotalTryCount();
  static void SetIDFAAuthorizationTotalTryCount(int value);
  /// The game's own screen first when asked to, else the request (kept for the iOS policy).
  static void TriggerRequestAuthorization(bool atStart, bool isInitial);
};

}  // namespace TolmarGM
