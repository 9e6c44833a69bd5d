/*
 * Starts the Facebook SDK and, once it is ready, sets the advertiser-tracking flag and then
 * reports the activation. The asynchronous start and the already-initialized case meet in
 * OnInitialize, which either finishes at once or leaves the work to the authorization event. Such
 * a wait is kept in per-runtime state and ends with the first status change, whose handler
 * performs the same two steps.
 */
#include "gm/integrations/tolmar_facebook/tol_facebook_controller.h"

#include "gm/integrations/tolmar_gm/idfa/tol_gm_idfa_controller.h"
#include "platform/core/runtime.h"
#include "platform/sdk/facebook_sdk.h"

namespace TolmarFacebook {

using TolmarGM::TolGmIDFAController;
using TolmarGM::Models::IDFAAuthorizationStatus;

namespace {

constexpr const char* kLoggerName = "TolFacebookController";
constexpr const char* kInitializePrefix = "Initialize";

const char* BoolText(bool value) { return value ? "True" : "False"; }

Engine::FacebookSdk& Sdk() { return Engine::FacebookSdkService::Current().Sdk(); }

// The bridge's wait for the tracking authorization, in one runtime.
struct BridgeState {
  // Meaningful only while waitingForAuthorization is true; it is the handle that later removes the
  // subscription.
  Engine::EventToken authorizationToken = 0;
  bool waitingForAuthorization = false;
};

BridgeState& State() { return Engine::Runtime::Current().State<BridgeState>(); }

}  // namespace

TolmarLog::TolLog& TolFacebookController::Log() {
  static TolmarLog::TolLog log(kLoggerName, TolmarLog::DebugLevels::Debug);
  return log;
}

void TolFacebookController::Initialize() {
  Engine::FacebookSdk& sdk = Sdk();
  if (sdk.IsInitialized()) {
    OnInitialize();
    Log().Debug("Facebook SDK is already INITIALIZED!", kInitializePrefix);
    return;
  }
  sdk.Init([] { InitCallback(); }, [](bool isGameShown) { OnHideGame(isGameShown); });
  Log().Debug("Initializing Facebook SDK", kInitializePrefix);
}

void TolFacebookController::InitCallback() {
  // The init callback carries no result, so success is read back from the SDK.
  const bool initialized = Sdk().IsInitialized();
  Log().Debug(std::string("Facebook initialize result: ") + BoolText(initialized));
  if (initialized) {
    OnInitialize();
  } else {
    Log().Error("Failed to Initialize the Facebook SDK");
  }
}

void TolFacebookController::OnHideGame(bool isGameShown) {
  // Scale 1 runs game time and 0 stops it; with no current runtime there is nothing to scale, so
  // the call is ignored.
  if (Engine::Runtime* runtime = Engine::Runtime::CurrentOrNull()) runtime->SetTimeScale(isGameShown ? 1.0f : 0.0f);
}

void TolFacebookController::OnInitialize() {
  if (TolGmIDFAController::IsAuthorizationNeeded()) {
    if (TolGmIDFAController::IDFAAuthorizationStatus() == IDFAAuthorizationStatus::NotDetermined) {
      Log().Debug("Wait for authorization!");
      BridgeState& state = State();
      // Repeated initializations during the wait keep one subscription, so a single status change
      // does not report the activation twice.
      if (!state.waitingForAuthorization) {
        state.waitingForAuthorization = true;
        state.authorizationToken = TolGmIDFAController::AuthorizationStatusChanged().Add(
            [](IDFAAuthorizationStatus status) { OnAuthorizationStatusChanged(status); });
      }
      return;
    }
    const bool authorized = TolGmIDFAController::IDFAAuthorizationStatus() == IDFAAuthorizationStatus::Authorized;
    Log().Debug(std::string("AdvertiserTrackingEnabled: ") + BoolText(authorized));
    Sdk().SetAdvertiserTrackingEnabled(authorized);
  } else {
    // IsAuthorizationNeeded answers false in this build, so this is the branch taken.
    Sdk().SetAdvertiserTrackingEnabled(true);
  }
  ActivateApp();
}

void TolFacebookController::ActivateApp() {
  Sdk().ActivateApp();
  Log().Info("Facebook activated");
}

void TolFacebookController::OnAuthorizationStatusChanged(IDFAAuthorizationStatus status) {
  BridgeState& state = State();
  // The subscription is removed before anything else, so later status changes do not activate the
  // app again.
  TolGmIDFAController::AuthorizationStatusChanged().Remove(state.authorizationToken);
  state.waitingForAuthorization = false;
  const bool authorized = status == IDFAAuthorizationStatus::Authorized;
  Log().Debug(std::string("FacebookAdvertiserTrackingEnabled: ") + BoolText(authorized));
  Sdk().SetAdvertiserTrackingEnabled(authorized);
  ActivateApp();
}

}  // namespace TolmarFacebook
