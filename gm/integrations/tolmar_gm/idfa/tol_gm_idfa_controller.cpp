/*
 * Keeps the tracking-authorization state of the current runtime and answers the services that ask
 * about it. Events, status and remote switches are reached through State(), so a new runtime
 * starts with fresh ones, whereas the request flags and the try count go through TolGmPrefs.
 * Initialize creates the switches, and the request methods fall back to the compiled defaults
 * before that. RequestAuthorization and TryToInitiateAuthorization both ask IsAuthorizationNeeded,
 * which logs and answers false, so no prompt follows.
 */
#include "gm/integrations/tolmar_gm/idfa/tol_gm_idfa_controller.h"

#include <utility>

#include "gm/core/tolmar_gm/tol_gm_prefs.h"
#include "platform/core/log.h"
#include "platform/core/runtime.h"
#include "platform/device/device.h"

namespace TolmarGM {

using Models::IDFAAuthorizationStatus;
using RemoteSettings::RemoteBool;
using RemoteSettings::RemoteInt;

namespace {

constexpr const char* kLoggerName = "TolGmIDFAController";
constexpr const char* kOnlyOnIos = "Request Authorization is ONLY avaliable in iOS";
constexpr const char* kIosWithoutPrompt =
    "TolGmIDFAController: this build has no iOS tracking-authorization prompt; the status stays NotNecessary";

// The controller's state in one runtime; the remote variables are declared last, so they go
// before the events when the runtime drops it.
struct IdfaState {
  Engine::Event<IDFAAuthorizationStatus> authorizationStatusChanged;
  Engine::Event<bool, bool> customUiAuthorizationInitiated;
  Engine::Event<bool, bool, int> nativeUiAuthorizationInitiated;
  IDFAAuthorizationStatus status = IDFAAuthorizationStatus::NotNecessary;
  bool iosNoteLogged = false;
  std::function<void()> callback;
  std::unique_ptr<RemoteInt> interval;
  std::unique_ptr<RemoteInt> initialThreshold;
  std::unique_ptr<RemoteBool> enabled;
  std::unique_ptr<RemoteBool> withCustomUi;
};

IdfaState& State() { return Engine::Runtime::Current().State<IdfaState>(); }

// Said once per runtime on an iOS device profile: the system prompt is outside this build.
void NoteIosOnce() {
  Engine::Runtime& runtime = Engine::Runtime::Current();
  IdfaState& state = runtime.State<IdfaState>();
  if (state.iosNoteLogged) return;
  // With no device service, or a device that is not iOS, the flag stays false, so a later call
  // checks again.
  Engine::Device* device = runtime.FindService<Engine::Device>();
  if (device == nullptr || device->Platform() != Engine::DevicePlatform::IOS) return;
  state.iosNoteLogged = true;
  Engine::Log::Info(kIosWithoutPrompt);
}

}  // namespace

const char* Models::ToString(IDFAAuthorizationStatus status) {
  switch (status) {
    case IDFAAuthorizationStatus::NotNecessary:
      return "NotNecessary";
    case IDFAAuthorizationStatus::NotDetermined:
      return "NotDetermined";
    case IDFAAuthorizationStatus::Restricted:
      return "Restricted";
    case IDFAAuthorizationStatus::Denied:
      return "Denied";
    case IDFAAuthorizationStatus::Authorized:
      return "Authorized";
  }
  // Reached only by a value outside the enumerators, such as a cast integer. Leaving out a default
  // label lets compilers warn when a new enumerator is missed above.
  return "Unknown";
}

// Hands out a reference into the runtime's state; writing through it raises no event by itself.
IDFAAuthorizationStatus& TolGmIDFAController::IDFAAuthorizationStatus() { return State().status; }
Engine::Event<IDFAAuthorizationStatus>& TolGmIDFAController::AuthorizationStatusChanged() {
  return State().authorizationStatusChanged;
}
Engine::Event<bool, bool>& TolGmIDFAController::IDFACustomUiAuthorizationInitiated() {
  return State().customUiAuthorizationInitiated;
}
Engine::Event<bool, bool, int>& TolGmIDFAController::IDFANativeUiAuthorizationInitiated() {
  return State().nativeUiAuthorizationInitiated;
}
const RemoteInt* TolGmIDFAController::AuthorizationInterval() { return State().interval.get(); }
const RemoteInt* TolGmIDFAController::AuthorizationInitialThreshold() { return State().initialThreshold.get(); }
const RemoteBool* TolGmIDFAController::AuthorizationEnabled() { return State().enabled.get(); }
const RemoteBool* TolGmIDFAController::AuthorizationWithCustomUi() { return State().withCustomUi.get(); }

TolmarLog::TolLog& TolGmIDFAController::Log() {
  static TolmarLog::TolLog log(kLoggerName, TolmarLog::DebugLevels::Debug);
  return log;
}

void TolGmIDFAController::Initialize() {
  IdfaState& state = State();
  // The enabled switch stands for all four, as they are created together. A second call must not
  // replace them, since the accessors hand out raw pointers to them.
  if (state.enabled) return;
  state.interval = std::make_unique<RemoteInt>(IntervalRemoteKey, IntervalDefault);
  state.initialThreshold = std::make_unique<RemoteInt>(InitialThresholdRemoteKey, InitialThresholdDefault);
  state.enabled = std::make_unique<RemoteBool>(EnabledRemoteKey, EnabledDefault);
  state.withCustomUi = std::make_unique<RemoteBool>(WithCustomUiRemoteKey, WithCustomUiDefault);
  NoteIosOnce();
}

void TolGmIDFAController::TryToInitiateAuthorization(bool /*overrideInterval*/, bool /*atStart*/,
                                                     std::function<void()> callback) {
  // An empty callback also replaces the pending one, so a call without that argument drops a
  // callback stored earlier.
  State().callback = std::move(callback);
  IsAuthorizationNeeded();
  ExecuteCallback();
}

void TolGmIDFAController::RequestAuthorization(bool /*atStart*/, bool /*isInitial*/) {
  const RemoteBool* enabledSwitch = AuthorizationEnabled();
  // Before Initialize the switch is null and the default, true, applies.
  const bool enabled = enabledSwitch ? static_cast<bool>(*enabledSwitch) : EnabledDefault;
  if (!enabled || IDFAAuthorizationRequested()) return;
  // Stored before the question is asked, so a repeated call, even in a later run, stops at the
  // check above.
  SetIDFAAuthorizationRequested(true);
  IsAuthorizationNeeded();
}

void TolGmIDFAController::TriggerRequestAuthorization(bool atStart, bool isInitial) {
  const RemoteBool* withCustomUiSwitch = AuthorizationWithCustomUi();
  const bool withCustomUi = withCustomUiSwitch ? static_cast<bool>(*withCustomUiSwitch) : WithCustomUiDefault;
  if (!withCustomUi) {
    // atStart and isInitial are not passed on; RequestAuthorization ignores its parameters, so the
    // result is the same.
    RequestAuthorization(false, false);
    return;
  }
  Engine::Event<bool, bool>& customUi = IDFACustomUiAuthorizationInitiated();
  // Only subscribers can react here: with none, the call ends without making a request.
  if (customUi.Count() > 0) customUi.Invoke(atStart, isInitial);
}

bool TolGmIDFAController::IsAuthorizationNeeded() {
  NoteIosOnce();
  Log().Debug(kOnlyOnIos);
  return false;
}

void TolGmIDFAController::ExecuteCallback() {
  IdfaState& state = State();
  // Moved out and cleared before it runs, so a callback that calls TryToInitiateAuthorization can
  // store a new one without overwriting the function being executed or having the new one wiped
  // afterwards.
  std::function<void()> callback = std::move(state.callback);
  // A moved-from std::function is valid but unspecified, so it is emptied explicitly.
  state.callback = nullptr;
  if (callback) callback();
}

bool TolGmIDFAController::IDFAAuthorizationRequested() { return TolGmPrefs::GetBool(IDFAAuthorizationRequestedKey); }
void TolGmIDFAController::SetIDFAAuthorizationRequested(bool value) {
  TolGmPrefs::SetBool(IDFAAuthorizationRequestedKey, value);
}
bool TolGmIDFAController::IDFAAuthorizationInGameInitialShown() {
  return TolGmPrefs::GetBool(IDFAAuthorizationInGameInitialShownKey);
}
void TolGmIDFAController::SetIDFAAuthorizationInGameInitialShown(bool value) {
  TolGmPrefs::SetBool(IDFAAuthorizationInGameInitialShownKey, value);
}
int TolGmIDFAController::IDFAAuthorizationTotalTryCount() {
  // A key that was never stored counts as zero tries.
  return TolGmPrefs::GetInt(IDFAAuthorizationTotalTryCountKey, 0);
}
void TolGmIDFAController::SetIDFAAuthorizationTotalTryCount(int value) {
  TolGmPrefs::SetInt(IDFAAuthorizationTotalTryCountKey, value);
}

}  // namespace TolmarGM
