/*
 * Brings the GM library up and relays application events to its listeners. OnAwake builds the
 * remote switch, logger and services; Start depends on that switch, reads the key and starts the
 * handshake. FollowUp runs once settings are available, asks for tracking authorization if the
 * switch allows it and checks the minimum client version. Pause and quit store the last active
 * time, and pause and focus events are held back while _firstFrame is set. Quality levels from
 * live tune become screen resolutions.
 */
#include "gm/controller/tolmar_gm/tol_gm_controller_base.h"

#include <cmath>
#include <string>

#include "gm/core/tolmar_gm/models/tol_gm_game_settings.h"
#include "gm/core/tolmar_gm/remote_settings/tol_remote_settings_provider.h"
#include "gm/core/tolmar_gm/tol_gm.h"
#include "gm/core/tolmar_gm/tol_gm_config.h"
#include "gm/core/tolmar_gm/tol_gm_secret.h"
#include "gm/core/tolmar_gm/utc_clock.h"
#include "gm/core/tolmar_gm/value_conversion.h"
#include "gm/foundation/tolmar_coroutine/coroutine_controller.h"
#include "gm/foundation/tolmar_utils/internet_connection_controller.h"
#include "gm/integrations/gm_integrations.h"
#include "gm/integrations/tolmar_gm/idfa/tol_gm_idfa_controller.h"
#include "gm/integrations/tolmar_gm/live_tune/tol_gm_live_tune.h"
#include "platform/core/log.h"
#include "platform/core/runtime.h"
#include "platform/device/device.h"

namespace TolmarGM {

namespace {

constexpr bool kIdfaAuthenticationOnInitializeDefault = true;
constexpr const char* kFirstFrameFinished = "First frame finished!";
constexpr const char* kInitializing = "Initializing";
constexpr const char* kNotInitializedYet = "Tolmar GM is not initialized yet!";
constexpr const char* kUpdateRequired = "Min Client Version requirement does NOT satisfied!";
constexpr const char* kPauseOnFirstFrame = "On first frame. Will not fire Pause event.";
constexpr const char* kFocusOnFirstFrame = "On first frame. Will not fire Focus event.";
constexpr const char* kApplyQualityPrefix = "ApplyQualitySettings";
constexpr const char* kResolutionChanged = "Resolution is changed!";

const char* BoolText(bool value) { return value ? "True" : "False"; }

}  // namespace

bool TolGmControllerBase::RemoteCertificateValidationCallback(Engine::CertificateVerdict verdict) {
  // Every verdict other than NoError is answered with false.
  return verdict == Engine::CertificateVerdict::NoError;
}

void TolGmControllerBase::OnAwake() {
  Engine::Runtime& runtime = GetRuntime();
  // The component's own remote switch; it creates the remote-settings reader, so the reader
  // is bound to the handshake's events before the handshake starts.
  _idfaAuthenticationOnInitialize = std::make_unique<RemoteSettings::RemoteBool>(
      IdfaAuthenticationOnInitializeKey, kIdfaAuthenticationOnInitializeDefault);

  // 1-3: survive scene loads, first-frame guard, logger named after the concrete class.
  runtime.DontDestroyOnLoad(GetGameObject());
  _firstFrame = true;
  Log = TolmarLog::TolLog(TypeName(), TolmarLog::DebugLevels::Debug);
  // 4: the guard ends one physics-step length of real time later.
  Engine::Ref<TolGmControllerBase> self(this);
  TolmarCoroutine::CoroutineController::DoAfterFixedUpdate(
      [self] {
        // The component may be gone by the time the callback runs, so it goes through a checked
        // reference instead of a captured this.
        if (TolGmControllerBase* alive = self.Get()) {
          alive->_firstFrame = false;
          alive->Log.Debug(kFirstFrameFinished);
        }
      },
      std::nullopt, /*ignoreTimeScale=*/true);
  // 5-6: connectivity monitor and the process-wide certificate check.
  TolmarUtils::InternetConnectionController::Initialize();
  Engine::SetCertificateCallback(&TolGmControllerBase::RemoteCertificateValidationCallback);
  // 7: the store identifier.
  const Engine::Device& device = runtime.GetService<Engine::Device>();
  // Android supplies the application's own identifier, iOS needs the ID entered in the game
  // settings, and on other platforms the string stays empty.
  std::string storeId;
  if (device.Platform() == Engine::DevicePlatform::Android) {
    storeId = device.ApplicationIdentifier();
  } else if (device.Platform() == Engine::DevicePlatform::IOS) {
    storeId = _gameSettings.AppStoreId;
  }
  // 8: the run-time game settings and the services.
  Integrations::Install();
  // The local object is not used again; later code reaches the library through static functions of
  // TolGm.
  TolGm facade(Models::TolGmGameSettings(storeId, _gameSettings.LegacyMarketingEnabled,
                                         _gameSettings.SubscriptionEnabled, _gameSettings.PersistentProgressEnabled));
  // 9: quality levels become screen resolutions.
  if (TolGm::LiveTune()) {
    // The token is kept because OnDestroy needs it to remove exactly this subscription.
    _qualityToken = TolGm::LiveTune()->QualitySettingsApplied.Add(this, &TolGmControllerBase::OnQualitySettingsApplied);
    _subscribedToLiveTune = true;
  }
}

void TolGmControllerBase::OnDestroy() {
  // The flag keeps an instance that never subscribed from removing anything, and live tune is
  // tested again because it may no longer exist at this point.
  if (_subscribedToLiveTune && TolGm::LiveTune()) TolGm::LiveTune()->QualitySettingsApplied.Remove(_qualityToken);
  _subscribedToLiveTune = false;
}

void TolGmControllerBase::Start() {
  // Only the surviving instance was prepared; a copy is on its way out.
  if (!_idfaAuthenticationOnInitialize) return;
  Log.Debug(kInitializing);
  const std::optional<std::string> secretKey = TolGmSecret::Get();
  if (!secretKey) {
    // Written whatever the debug switch: without it nobody learns why the library is idle.
    Engine::Log::Error(TolGmSecret::MissingKeyMessage);
    return;
  }
  // An override takes precedence over the game id stored with the component.
  const int gameId = TolGmSecret::GameIdOverride().value_or(_gameId);
  auto config = std::make_shared<TolGmConfig>(gameId, *secretKey);
  // Registered before Initialize, so the initialized flag is set even if the settings become ready
  // during that call.
  TolGm::RemoteSettings().DoAfterInitialized([] { SetIsInitialized(true); });
  TolGm::Initialize(config);
  Engine::Ref<TolGmControllerBase> self(this);
  // Waits for the controller's own flag, which follows the remote settings. It can therefore fire
  // before the handshake has succeeded, and FollowUp handles both cases.
  DoAfterInitialized([self] {
    if (TolGmControllerBase* alive = self.Get()) alive->FollowUp();
  });
}

void TolGmControllerBase::FollowUp() {
  // The pointer is valid here because FollowUp is reached only through Start, which returns early
  // without the switch.
  if (*_idfaAuthenticationOnInitialize) {
    TolGmIDFAController::TryToInitiateAuthorization(/*overrideInterval=*/true, /*atStart=*/true);
  }
  if (TolGm::IsInitialized()) {
    RaiseIfUpdateRequired();
    return;
  }
  // The settings came from the stored copy before the handshake succeeded: the check logs that
  // the library is not initialized yet, and runs once more when the handshake succeeds, so a
  // required update is still announced in this run.
  IsUpdateRequired();
  Engine::Ref<TolGmControllerBase> self(this);
  TolGm::DoAfterInitialized([self] {
    if (TolGmControllerBase* alive = self.Get()) alive->RaiseIfUpdateRequired();
  });
}

void TolGmControllerBase::RaiseIfUpdateRequired() {
  const std::optional<bool> required = IsUpdateRequired();
  // An empty result means the check could not be made yet, so it raises no event.
  if (required.has_value() && *required) {
    Log.Error(kUpdateRequired);
    UpdateRequired().Invoke();
  }
}

std::optional<bool> TolGmControllerBase::IsUpdateRequired() {
  if (!TolGm::IsInitialized()) {
    Log.Error(kNotInitializedYet);
    return std::nullopt;
  }
  const float clientVersion = TolGm::Config()->ClientVersion();
  const float minClientVersion = TolGm::GameSettings().MinClientVersion();
  Log.Debug("ClientVersion: " + detail::FormatFloat(clientVersion));
  Log.Debug("MinClientVersion: " + detail::FormatFloat(minClientVersion));
  // The comparison is strict: a minimum of 1.5 requires an update from client 1.4, but not from
  // client 1.5.
  return minClientVersion > clientVersion;
}

void TolGmControllerBase::OnApplicationPause(bool paused) {
  Log.Debug(std::string("OnApplicationPause: ") + BoolText(paused));
  // Only going into the pause stores the time, not the return from it. The event further down is
  // raised for both.
  if (paused && !_firstFrame) {
    if (TolGmConfig* config = TolGm::Config()) config->SetLastActiveAt(UtcClock::Now());
  }
  if (_firstFrame) {
    Log.Debug(kPauseOnFirstFrame);
    return;
  }
  PauseStateChanged().Invoke(paused);
}

void TolGmControllerBase::OnApplicationFocus(bool focused) {
  Log.Debug(std::string("OnApplicationFocus: ") + BoolText(focused));
  if (_firstFrame) {
    Log.Debug(kFocusOnFirstFrame);
    return;
  }
  FocusStateChanged().Invoke(focused);
}

void TolGmControllerBase::OnApplicationQuit() {
  // Quitting has no first-frame guard, so the time is stored and the event raised even if the
  // application closes right after starting.
  if (TolGmConfig* config = TolGm::Config()) config->SetLastActiveAt(UtcClock::Now());
  ApplicationQuit().Invoke();
}

void TolGmControllerBase::OnQualitySettingsApplied(int qualitySetting) {
  const TolGmLiveTune* liveTune = TolGm::LiveTune().get();
  if (liveTune == nullptr) return;
  // Setting 10 gives 18 / 18 = 1, the full initial size, and setting 1 gives 9 / 18 = 0.5, which
  // turns 1080 x 1920 into 540 x 960.
  const float multiplier = static_cast<float>(qualitySetting + 8) / 18.0f;
  Log.Debug("QualitySetting: " + std::to_string(qualitySetting) + "Multiplier: " + detail::FormatFloat(multiplier),
            kApplyQualityPrefix);
  // Scaling starts from the initial size, so repeated changes do not add up. nearbyint rounds
  // halves to the even number in the default rounding mode: 540.5 becomes 540.
  const int width = static_cast<int>(std::nearbyint(multiplier * static_cast<float>(liveTune->InitialWidth())));
  const int height = static_cast<int>(std::nearbyint(multiplier * static_cast<float>(liveTune->InitialHeight())));
  GetRuntime().GetService<Engine::Device>().SetResolution(width, height, /*fullScreen=*/true);
  Log.Debug("Resolution is set. W: " + std::to_string(width) + ", H: " + std::to_string(height));
  // The comparison is with the initial size, not the previous one, so setting 10 sets the
  // resolution but raises no event.
  if (width == liveTune->InitialWidth() && height == liveTune->InitialHeight()) return;
  Log.Debug(kResolutionChanged);
  ResolutionChanged().Invoke(width, height);
}

}  // namespace TolmarGM
