/*
 * Simulates the SDK locally: Init only notes the frame, and a Pump in a later frame completes it
 * and runs the callback. Each step goes through Record, and the service owns the SDK in use.
 */
#include "platform/sdk/facebook_sdk.h"

#include <utility>

#include "platform/core/runtime.h"

namespace Engine {

void LocalFacebookSdk::Record(std::string name, std::optional<bool> value) {
  calls_.push_back(FacebookSdkCall{std::move(name), value});
  // Stored before the event is raised, so a listener reading Calls() finds the new entry.
  CallRecorded.Invoke(calls_.back());
}

void LocalFacebookSdk::Init(InitCompleteCallback onInitComplete, HideGameCallback onHideGame) {
  onInitComplete_ = std::move(onInitComplete);
  onHideGame_ = std::move(onHideGame);
  initRequestedAtFrame_ = runtime_.Time().frameCount;
  Record(InitCall);
}

void LocalFacebookSdk::SetAdvertiserTrackingEnabled(bool enabled) {
  advertiserTracking_ = enabled;
  Record(SetAdvertiserTrackingEnabledCall, enabled);
}

void LocalFacebookSdk::ActivateApp() { Record(ActivateAppCall); }

void LocalFacebookSdk::Pump() {
  // Requested in frame 10, a pump in frame 10 does nothing and one in frame 11 completes it.
  if (!initRequestedAtFrame_ || runtime_.Time().frameCount <= *initRequestedAtFrame_) return;
  initRequestedAtFrame_.reset();
  if (initSucceeds_) initialized_ = true;
  Record(InitCompleteCall, initialized_);
  // Taken out first: the callback may start another initialization.
  InitCompleteCallback callback = std::move(onInitComplete_);
  onInitComplete_ = nullptr;
  if (callback) callback();
}

void LocalFacebookSdk::ShowGame(bool isGameShown) {
  Record(HideGameCall, isGameShown);
  if (onHideGame_) onHideGame_(isGameShown);
}

FacebookSdkService::FacebookSdkService(Runtime& runtime) {
  auto local = std::make_unique<LocalFacebookSdk>(runtime);
  local_ = local.get();
  sdk_ = std::move(local);
}

FacebookSdkService& FacebookSdkService::Current() { return Runtime::Current().GetService<FacebookSdkService>(); }

void FacebookSdkService::Replace(std::unique_ptr<FacebookSdk> sdk) {
  if (!sdk) return;
  // local_ points into the object sdk_ owns, so it is cleared before the assignment destroys that
  // object.
  local_ = nullptr;
  sdk_ = std::move(sdk);
}

}  // namespace Engine
