/*
 * Answers tracking-authorization questions for a build without the system prompt:
 * IsAuthorizationNeeded logs and returns false, so requests and callbacks finish within the call
 * and the status keeps its initial value. Initialize makes the remote policy switches, and the two
 * that are read here fall back to compile-time defaults until then. The request flags and try
 * count go through TolGmPrefs, while the pending callback and the one-time iOS note are static
 * state.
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

bool iosNoteLogged = false;

// Said once per process on an iOS device profile: the system prompt is outside this build.
void NoteIosOnce() {
  if (iosNoteLogged) return;
  Engine::Runtime* runtime = Engine::Runtime::CurrentOrNull();
  Engine::Device* device = runtime ? runtime->FindService<Engine::Device>() : nullptr;
  if (device == nullptr || device->Platform() != Engine::DevicePlatform::IOS) return;
  // Set only once an iOS device has been seen, so a call made before the runtime or its device
  // service exists does not use up the note.
  iosNoteLogged = true;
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
  // Reached for a value matching no enumerator, such as a cast integer. Leaving out a default
  // label lets compilers warn when a new enumerator is not handled.
  return "Unknown";
}

// The initializer still names the enum although the member shares its name, because lookup before
// :: ignores variables.
IDFAAuthorizationStatus TolGmIDFAController::IDFAAuthorizationStatus = IDFAAuthorizationStatus::NotNecessary;
Engine::Event<IDFAAuthorizationStatus> TolGmIDFAController::AuthorizationStatusChanged;
Engine::Event<bool, bool> TolGmIDFAController::IDFACustomUiAuthorizationInitiated;
Engine::Event<bool, bool, int> TolGmIDFAController::IDFANativeUiAuthorizationInitiated;
std::unique_ptr<RemoteInt> TolGmIDFAController::_idfaAuthorizationInterval;
std::unique_ptr<RemoteInt> TolGmIDFAController::_idfaAuthorizationInitialThreshold;
std::unique_ptr<RemoteBool> TolGmIDFAController::_idfaAuthorizationEnabled;
std::unique_ptr<RemoteBool> TolGmIDFAController::_idfaAuthorizationWithCustomUi;
std::function<void()> TolGmIDFAController::_callback;

TolmarLog::TolLog& TolGmIDFAController::Log() {
  static TolmarLog::TolLog log(kLoggerName, TolmarLog::DebugLevels::Debug);
  return log;
}

void TolGmIDFAController::Initialize() {
  // This one pointer stands for all four variables, which are created together here and dropped
  // together in ResetForTests.
  if (_idfaAuthorizationEnabled) return;
  _idfaAuthorizationInterval = std::make_unique<RemoteInt>(IntervalRemoteKey, IntervalDefault);
  _idfaAuthorizationInitialThreshold = std::make_unique<RemoteInt>(InitialThresholdRemoteKey, InitialThresholdDefault);
  _idfaAuthorizationEnabled = std::make_unique<RemoteBool>(EnabledRemoteKey, EnabledDefault);
  _idfaAuthorizationWithCustomUi = std::make_unique<RemoteBool>(WithCustomUiRemoteKey, WithCustomUiDefault);
  NoteIosOnce();
}

void TolGmIDFAController::TryToInitiateAuthorization(bool /*overrideInterval*/, bool /*atStart*/,
                                                     std::function<void()> callback) {
  // Stored before the check because ExecuteCallback takes it from the member. The check's answer
  // is discarded, so the callback runs regardless; an empty one is simply skipped.
  _callback = std::move(callback);
  IsAuthorizationNeeded();
  ExecuteCallback();
}

void TolGmIDFAController::RequestAuthorization(bool /*atStart*/, bool /*isInitial*/) {
  // Before Initialize the pointer is null and EnabledDefault, true, applies, so an early request
  // still goes through.
  const bool enabled = _idfaAuthorizationEnabled ? static_cast<bool>(*_idfaAuthorizationEnabled) : EnabledDefault;
  if (!enabled || IDFAAuthorizationRequested()) return;
  // The flag is stored although no prompt follows. A second call then finds it set and returns at
  // the check above.
  SetIDFAAuthorizationRequested(true);
  IsAuthorizationNeeded();
}

void TolGmIDFAController::TriggerRequestAuthorization(bool atStart, bool isInitial) {
  const bool withCustomUi =
      _idfaAuthorizationWithCustomUi ? static_cast<bool>(*_idfaAuthorizationWithCustomUi) : WithCustomUiDefault;
  // With the default of false, control goes straight to the request, and atStart and isInitial are
  // replaced by false.
  if (!withCustomUi) {
    RequestAuthorization(false, false);
    return;
  }
  // With the custom screen on, only the event is raised and no request is made from here; without
  // subscribers nothing happens.
  if (IDFACustomUiAuthorizationInitiated.Count() > 0) IDFACustomUiAuthorizationInitiated.Invoke(atStart, isInitial);
}

bool TolGmIDFAController::IsAuthorizationNeeded() {
  // Tried again here in case Initialize ran before an iOS device was available. The debug line
  // below has no such once-only guard.
  NoteIosOnce();
  Log().Debug(kOnlyOnIos);
  return false;
}

void TolGmIDFAController::ExecuteCallback() {
  // Moving the callback to a local and clearing the member before the call lets the callback start
  // another TryToInitiateAuthorization without its new callback being wiped. The explicit null is
  // needed because a moved-from std::function is left in an unspecified state.
  std::function<void()> callback = std::move(_callback);
  _callback = nullptr;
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
  return TolGmPrefs::GetInt(IDFAAuthorizationTotalTryCountKey, 0);
}
void TolGmIDFAController::SetIDFAAuthorizationTotalTryCount(int value) {
  TolGmPrefs::SetInt(IDFAAuthorizationTotalTryCountKey, value);
}

// Stored preferences are left alone, so a request flag set earlier still makes
// RequestAuthorization return early. Dropping _idfaAuthorizationEnabled is what lets Initialize
// build the variables again.
void TolGmIDFAController::ResetForTests() {
  IDFAAuthorizationStatus = IDFAAuthorizationStatus::NotNecessary;
  AuthorizationStatusChanged.Clear();
  IDFACustomUiAuthorizationInitiated.Clear();
  IDFANativeUiAuthorizationInitiated.Clear();
  _idfaAuthorizationInterval.reset();
  _idfaAuthorizationInitialThreshold.reset();
  _idfaAuthorizationEnabled.reset();
  _idfaAuthorizationWithCustomUi.reset();
  _callback = nullptr;
  iosNoteLogged = false;
}

}  // namespace TolmarGM
