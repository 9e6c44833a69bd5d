#pragma once
/// The Facebook SDK as the game reaches it: start-up with a completion, the is-initialized
/// query, the advertiser-tracking switch and the app activation, plus the SDK's hide-game
/// notice (its own screens covering the game).
///
/// A runtime holds one SDK through FacebookSdkService. There is no vendor SDK for Linux, so
/// the default is LocalFacebookSdk: it finishes initialization at the network pump of the
/// frame after the request and records every call, so traces and tests see them. A mobile
/// adapter implements FacebookSdk over the vendor's SDK and is installed with
/// FacebookSdkService::Replace.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/event.h"
#include "platform/core/runtime_service.h"

namespace Engine {

/// The operations the game uses of the Facebook SDK. Main thread only; callbacks run on it.
class FacebookSdk {
 public:
  /// Called once when initialization is over, whether it succeeded or not.
  using InitCompleteCallback = std::function<void()>;
  /// Called with "game shown" whenever the SDK's own screens hide (false) or show (true) the game.
  using HideGameCallback = std::function<void(bool isGameShown)>;

  virtual ~FacebookSdk() = default;

  /// True once initialization has succeeded.
  virtual bool IsInitialized() const = 0;
  /// Starts initialization; `onInitComplete` runs when it is over, `onHideGame` on every later
  /// hide or show of the game by the SDK.
  virtual void Init(InitCompleteCallback onInitComplete, HideGameCallback onHideGame) = 0;
  /// Whether the SDK may use advertiser tracking.
  virtual void SetAdvertiserTrackingEnabled(bool enabled) = 0;
  /// Reports an app launch.
  virtual void ActivateApp() = 0;
  /// Frame step 4 (network pump): hand finished SDK work to the main thread. Never blocks.
  virtual void Pump() {}
};

/// One call made to the local SDK: its name ("Init", "SetAdvertiserTrackingEnabled",
/// "ActivateApp", "InitComplete", "HideGame") and its bool argument, when it has one.
struct FacebookSdkCall {
  std::string name;
  std::optional<bool> value;
  bool operator==(const FacebookSdkCall&) const = default;
};

/// The platform's own SDK: no network, no screens; it records every call.
class LocalFacebookSdk final : public FacebookSdk {
 public:
  static constexpr const char* InitCall = "Init";
  static constexpr const char* InitCompleteCall = "InitComplete";
  static constexpr const char* SetAdvertiserTrackingEnabledCall = "SetAdvertiserTrackingEnabled";
  static constexpr const char* ActivateAppCall = "ActivateApp";
  static constexpr const char* HideGameCall = "HideGame";

  /// `runtime` supplies the frame count that delays the completion to the next frame.
  explicit LocalFacebookSdk(const Runtime& runtime) : runtime_(runtime) {}

  bool IsInitialized() const override { return initialized_; }
  void Init(InitCompleteCallback onInitComplete, HideGameCallback onHideGame) override;
  void SetAdvertiserTrackingEnabled(bool enabled) override;
  void ActivateApp() override;
  /// Completes a pending initialization requested in an earlier frame.
  void Pump() override;

  /// Raised after each recorded call.
  Event<const FacebookSdkCall&> CallRecorded;
  /// Every call so far, oldest first.
  const std::vector<FacebookSdkCall>& Calls() const { return calls_; }
  /// The last advertiser-tracking value set; none before the first call.
  std::optional<bool> AdvertiserTrackingEnabled() const { return advertiserTracking_; }

  /// Whether a pending initialization succeeds (true unless set; tests).
  void SetInitSucceeds(bool succeeds) { initSucceeds_ = succeeds; }
  /// Marks the SDK as initialized already, as after an earlier start (tests).
  void SetAlreadyInitialized() { initialized_ = true; }
  /// Has the SDK hide (false) or show (true) the game, as its screens would.
  void ShowGame(bool isGameShown);

 private:
  void Record(std::string name, std::optional<bool> value = std::nullopt);

  const Runtime& runtime_;
  bool initialized_ = false;
  bool initSucceeds_ = true;
  std::optional<std::uint64_t> initRequestedAtFrame_;
  InitCompleteCallback onInitComplete_;
  HideGameCallback onHideGame_;
  std::optional<bool> advertiserTracking_;
  std::vector<FacebookSdkCall> calls_;
};

/// The runtime's Facebook SDK (GetService<FacebookSdkService>()): the local one unless replaced.
class FacebookSdkService : public RuntimeService {
 public:
  explicit FacebookSdkService(Runtime& runtime);

  /// The current runtime's service; throws std::logic_error when no runtime exists.
  static FacebookSdkService& Current();

  /// The SDK in use.
  FacebookSdk& Sdk() { return *sdk_; }
  /// The local SDK, or null when another was installed.
  LocalFacebookSdk* Local() { return local_; }
  /// Installs another SDK (a mobile adapter) before anything calls it.
  void Replace(std::unique_ptr<FacebookSdk> sdk);

  void Pump(Runtime&) override { sdk_->Pump(); }

 private:
  std::unique_ptr<FacebookSdk> sdk_;
  LocalFacebookSdk* local_ = nullptr;
};

}  // namespace Engine
