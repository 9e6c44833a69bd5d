#include "gm/core/tolmar_gm/tol_gm.h"

#include <cstdio>
#include <string_view>

#include "gm/core/tolmar_gm/exchange_policy.h"
#include "gm/core/tolmar_gm/remote_settings/tol_gm_remote_settings.h"
#include "gm/core/tolmar_gm/tol_gm_config.h"
#include "gm/core/tolmar_gm/tol_gm_helper.h"
#include "gm/core/tolmar_gm/utc_clock.h"
#include "gm/core/tolmar_gm/value_conversion.h"
#include "gm/foundation/tolmar_coroutine/coroutine_controller.h"
#include "gm/foundation/tolmar_utils/date_time_extensions.h"
#include "gm/foundation/tolmar_utils/internet_connection_controller.h"
#include "gm/foundation/tolmar_utils/json.h"
#include "gm/foundation/tolmar_utils/text.h"
#include "platform/core/runtime.h"
#include "platform/device/device.h"
#include "platform/net/http_client.h"

namespace TolmarGM {

using Models::TolGmGameSettings;
using TolmarUtils::DateTime;
using TolmarUtils::JsonValue;
using InitStatus = TolGm::InitializationStatus;
namespace RS = ::TolmarGM::RemoteSettings;  // the facade's member RemoteSettings hides the namespace

namespace {

constexpr const char* kLoggerName = "TolGm";

// Request frame.
constexpr const char* kClientApiVersionField = "clientApiVersion";
constexpr const char* kClientApiVersionText = "1.2";  // _clientApiVersion in the invariant culture
constexpr const char* kSecretKeyField = "secretKey";
constexpr const char* kGameIdField = "gameId";

// "/initialize": endpoint, fields and answer members.
constexpr const char* kInitializeEndpoint = "/initialize";
constexpr const char* kPlatformField = "platform";
constexpr const char* kEnvironmentField = "environment";
constexpr const char* kDeviceIdField = "deviceId";
constexpr const char* kUserAgeField = "userAge";
constexpr const char* kLangField = "lang";
constexpr const char* kDeviceModelField = "deviceModel";
constexpr const char* kDeviceOsField = "deviceOs";
constexpr const char* kClientVersionField = "clientVersion";
constexpr const char* kAdvertiserIdField = "advertiserId";
constexpr const char* kRefSourceField = "refSource";
constexpr const char* kAdjustIdField = "adjustId";
constexpr const char* kNotIntegrated = "NotIntegrated";
constexpr const char* kPlayerIdKey = "playerId";
constexpr const char* kAbTestIdKey = "abTestId";
constexpr const char* kAbTestGroupKey = "abTestGroup";

// The wait for the advertising id on iOS, seconds of game time (the time-outs of each attempt
// are in ExchangePolicy).
constexpr float kAdvertisingIdWaitSeconds = 5;

// Log texts.
constexpr const char* kAlreadyInitialized = "Already initialized!";
constexpr const char* kInvalidGameId = "Please change default gameId to a valid value!";
constexpr const char* kNoConfig = "Initialize needs a configuration!";
constexpr const char* kInitializationStarted = "Initialization is started";
constexpr const char* kSending = "Sending INITIALIZATION request to server: ";
constexpr const char* kReceived = "Received initialization response.";
constexpr const char* kCompleted = "Initialization to GM server completed! PlayerId: ";
constexpr const char* kFailedFormat = "Initialization FAILED!\nresponseCode: {0}\nerror: {1}\ntext: {2}";
constexpr const char* kNoPlayerId = "Initialization answer has no integer playerId other than 0!";
constexpr const char* kBadGameSettings = "Initialization answer's gameSettings is not a JSON object text!";
constexpr const char* kBadAbTest = "Initialization answer's A/B test member does not read as an integer: ";
constexpr const char* kBadServerTime = "Initialization answer's serverTime does not read as an integer: ";
constexpr const char* kServerTimeSet = "Server Time is set to ";
constexpr const char* kTimeDifference = " Time Difference is ";
constexpr const char* kTrackerUrlLocked = "TolGmTrackerUrl can not be changed after Initialize!";
constexpr const char* kTrackerUrlInvalid = "TolGmTrackerUrl must be an https address ending in /tracker: ";
constexpr std::string_view kHttpsScheme = "https://";
constexpr std::string_view kTrackerPath = "/tracker";

// Store pages.
constexpr const char* kAndroidStorePage = "https://play.google.com/store/apps/details?id=";
constexpr const char* kIosStorePage = "https://apps.apple.com/app/id";

constexpr const char* kInitializePrefix = "Initialize";
constexpr const char* kInitializeRoutinePrefix = "InitializeRoutine";

struct FacadeSettings {
  std::string trackerUrl = TolGm::DefaultTrackerUrl;
  bool trackerUrlLocked = false;
  TolGmServiceFactories factories;
};

FacadeSettings& Settings() {
  static FacadeSettings settings;
  return settings;
}

using TolmarUtils::Format;

// The invariant culture's general date-time text: "MM/dd/yyyy HH:mm:ss".
std::string GeneralDateTime(const DateTime& value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d %02d:%02d:%02d", value.Month(), value.Day(), value.Year(),
                value.Hour(), value.Minute(), value.Second());
  return buffer;
}

// The wait for the advertising id before the iOS request (made outside the coroutine).
std::shared_ptr<Engine::CustomYieldInstruction> AdvertisingIdWait(const std::shared_ptr<TolGmConfig>& config) {
  std::weak_ptr<TolGmConfig> weak = config;
  return std::make_shared<TolGm::WaitUntilWithTimeout>(kAdvertisingIdWaitSeconds, [weak] {
    const auto alive = weak.lock();
    return !alive || alive->IsAdvertisingIdReceived;
  });
}

}  // namespace

Engine::Event<const JsonValue&, TolGmGameSettings&> TolGm::Initialized;
Engine::Event<InitStatus> TolGm::StatusChanged;
std::shared_ptr<TolGmReporting> TolGm::Reporting;
std::shared_ptr<TolGmLiveTune> TolGm::LiveTune;
std::shared_ptr<TolGmPlayerProgress> TolGm::PlayerProgress;
std::int64_t TolGm::PlayerId = 0;
TolGmGameSettings TolGm::GameSettings;
int TolGm::SimulatePlatform = 0;
InitStatus TolGm::_status = InitStatus::NotStarted;
bool TolGm::_failedOnce = false;
JsonValue TolGm::_parameters;
std::int64_t TolGm::_serverClientTimeDiffTicks = 0;
DateTime TolGm::_serverTime;
std::shared_ptr<TolGmConfig> TolGm::_config;
std::shared_ptr<RS::TolRemoteSettingsProvider> TolGm::_remoteSettings;

const char* ToString(InitStatus status) {
  switch (status) {
    case InitStatus::Failed:
      return "Failed";
    case InitStatus::NotStarted:
      return "NotStarted";
    case InitStatus::Initializing:
      return "Initializing";
    case InitStatus::RetryingToSolveConnectionProblems:
      return "RetryingToSolveConnectionProblems";
    case InitStatus::WaitingToConnectInternet:
      return "WaitingToConnectInternet";
    case InitStatus::Initialized:
      return "Initialized";
  }
  return "Unknown";
}

TolmarLog::TolLog& TolGm::Log() {
  static TolmarLog::TolLog log(kLoggerName, TolmarLog::DebugLevels::Debug);
  return log;
}

TolGm::TolGm(TolGmGameSettings gameSettings) {
  GameSettings = std::move(gameSettings);
  const TolGmServiceFactories& factories = Settings().factories;
  Reporting = factories.Reporting ? factories.Reporting() : nullptr;
  LiveTune = factories.LiveTune ? factories.LiveTune() : nullptr;
  PlayerProgress =
      factories.PlayerProgress ? factories.PlayerProgress(GameSettings.PersistentProgressEnabled) : nullptr;
}

void TolGm::SetServiceFactories(TolGmServiceFactories factories) { Settings().factories = std::move(factories); }

const TolGmServiceFactories& TolGm::ServiceFactories() { return Settings().factories; }

const std::string& TolGm::TolGmTrackerUrl() { return Settings().trackerUrl; }

bool TolGm::SetTolGmTrackerUrl(std::string url) {
  if (Settings().trackerUrlLocked) {
    Log().Error(kTrackerUrlLocked);
    return false;
  }
  const std::string_view view(url);
  const bool valid = view.starts_with(kHttpsScheme) && view.ends_with(kTrackerPath) &&
                     view.size() > kHttpsScheme.size() + kTrackerPath.size() &&
                     view.substr(kHttpsScheme.size()).find('/') != 0;
  if (!valid) {
    Log().Error(kTrackerUrlInvalid + url);
    return false;
  }
  Settings().trackerUrl = std::move(url);
  return true;
}

void TolGm::SetStatus(InitStatus status) {
  if (status == _status) return;
  _status = status;
  StatusChanged.Invoke(status);
}

void TolGm::Initialize(std::shared_ptr<TolGmConfig> config) {
  if (IsInitialized()) {
    Log().Error(kAlreadyInitialized, kInitializePrefix);
    return;
  }
  Settings().trackerUrlLocked = true;
  _config = std::move(config);
  if (!_config) {
    Log().Error(kNoConfig, kInitializePrefix);
    return;
  }
  if (_config->GameId() == 0) {
    Log().Error(kInvalidGameId);
    return;
  }
  if (!TolmarUtils::InternetConnectionController::HasConnection()) SetStatus(InitStatus::WaitingToConnectInternet);
  TolmarUtils::InternetConnectionController::DoAfterConnectionAvailable([] { StartInitializeRoutine(); });
}

void TolGm::StartInitializeRoutine() {
  Log().Debug(kInitializationStarted);
  SetStatus(InitStatus::Initializing);
  // Every attempt shares the routine's generated key, so a start while one runs is refused.
  TolmarCoroutine::CoroutineController::StartCoroutine(InitializeRoutine());
}

Engine::Routine TolGm::InitializeRoutine() {
  if (IsInitialized()) {
    Log().Error(kAlreadyInitialized, kInitializeRoutinePrefix);
    co_return;
  }
  // Held for the whole attempt, whatever happens to the facade's copy meanwhile.
  const std::shared_ptr<TolGmConfig> config = _config;
  if (config->IsIos()) {
    // Named, not a temporary of the co_yield: g++ 12 may destroy such temporaries (and the
    // captures in them) twice when the yield sits in a nested block.
    const std::shared_ptr<Engine::CustomYieldInstruction> advertisingIdWait = AdvertisingIdWait(config);
    co_yield advertisingIdWait;
  }

  const std::optional<std::string> advertisingId = config->AdvertisingId();
  const std::string platformId = std::to_string(config->PlatformId());
  const std::string userAge = std::to_string(config->UserAge());
  // Everything the server learns except the secret key.
  Log().Debug("Initialize: \nGameId: " + std::to_string(config->GameId()) + "\nPlatform: " + platformId +
              "\nDeviceId: " + config->DeviceId() + "\nAdvertisingId: " + advertisingId.value_or("") +
              "\nUserAge: " + userAge + "\nLang: " + config->Language() + "\nDeviceModel: " + config->DeviceModel() +
              "\nDeviceOs: " + config->DeviceOs());

  Engine::WebForm form = CreateRequest();
  form.AddField(kPlatformField, platformId);
  form.AddField(kEnvironmentField, std::to_string(config->Environment()));
  form.AddField(kDeviceIdField, config->DeviceId());
  form.AddField(kUserAgeField, userAge);
  form.AddField(kLangField, config->Language());
  form.AddField(kDeviceModelField, config->DeviceModel());
  form.AddField(kDeviceOsField, config->DeviceOs());
  form.AddField(kClientVersionField, detail::FormatFloat(config->ClientVersion()));
  const bool advertiserIdSent = advertisingId.has_value() && !advertisingId->empty();
  if (advertiserIdSent) form.AddField(kAdvertiserIdField, *advertisingId);
  form.AddField(kRefSourceField, kNotIntegrated);
  form.AddField(kAdjustIdField, kNotIntegrated);
  // A fresh id per attempt: the handshake is the same for every attempt of one device, and the
  // id only keeps a request that the HTTP layer sends twice from being handled twice.
  form.AddField(TolGmHelper::RequestIdField, TolGmHelper::NewRequestId());

  Log().Debug(kSending + TolGmTrackerUrl());
  const ExchangeTimeouts* timeouts = &ExchangePolicy::Initialize;
  if (_failedOnce) {
    SetStatus(InitStatus::RetryingToSolveConnectionProblems);
    timeouts = &ExchangePolicy::InitializeRetry;
  }
  std::shared_ptr<Engine::WebRequest> request = PostToTracker(kInitializeEndpoint, form, *timeouts);
  const std::shared_ptr<Engine::AsyncOperation> answer = request;
  co_yield answer;
  Log().Debug(kReceived);

  if (request->Status() == 200 && TolGmHelper::GetServerResult(request->Body(), _parameters) &&
      AcceptAnswer(advertiserIdSent)) {
    co_return;
  }
  Log().Error(Format(kFailedFormat, {std::to_string(request->Status()), request->Error(), request->Body()}));
  OnInitializationFailed();
}

bool TolGm::AcceptAnswer(bool advertiserIdSent) {
  // Everything the handshake needs is checked before any state changes, so a bad answer is
  // one more failed attempt and leaves the library as it was.
  const JsonValue* playerIdValue = _parameters.Find(kPlayerIdKey);
  const std::optional<std::int64_t> playerId = playerIdValue ? playerIdValue->GetInteger() : std::nullopt;
  if (!playerId || *playerId == 0) {
    Log().Error(kNoPlayerId, kInitializeRoutinePrefix);
    return false;
  }
  const JsonValue* gameSettingsValue = _parameters.Find(GameSettingsKey);
  std::optional<JsonValue> gameSettingsObject;
  if (gameSettingsValue != nullptr && gameSettingsValue->GetString()) {
    gameSettingsObject = TolmarUtils::Json::TryDeserialize(*gameSettingsValue->GetString());
  }
  if (!gameSettingsObject || !gameSettingsObject->IsDictionary()) {
    Log().Error(kBadGameSettings, kInitializeRoutinePrefix);
    return false;
  }

  PlayerId = *playerId;
  if (const JsonValue* abTestId = _parameters.Find(kAbTestIdKey)) {
    auto toInt32 = [](const JsonValue* value) {
      if (value == nullptr) return 0;  // an id without a group: group 0
      const std::optional<std::int32_t> number = detail::ToInt32(*value);
      if (!number) Log().Warning(kBadAbTest + value->ToText(), kInitializeRoutinePrefix);
      return number.value_or(0);
    };
    _config->SetAbTestId(toInt32(abTestId));
    _config->SetAbTestGroup(toInt32(_parameters.Find(kAbTestGroupKey)));
  }
  if (advertiserIdSent) _config->SetIsAdvertisingIdUpdated(true);
  GameSettings.CopyFrom(TolGmGameSettings::FromJson(*gameSettingsObject));
  if (const JsonValue* serverTime = _parameters.Find(ServerTimeKey)) {
    if (const std::optional<std::int64_t> ms = detail::ToInt64(*serverTime)) {
      SetServerTime(TolmarUtils::DateTimeExtensions::FromUnixTimestamp(*ms));
    } else {
      Log().Warning(kBadServerTime + serverTime->ToText(), kInitializeRoutinePrefix);
    }
  }
  Initialized.Invoke(_parameters, GameSettings);
  SetStatus(InitStatus::Initialized);
  Log().Debug(kCompleted + std::to_string(PlayerId), kInitializeRoutinePrefix);
  return true;
}

void TolGm::OnInitializationFailed() {
  _failedOnce = true;
  TolmarCoroutine::CoroutineController::DoAfterGivenTime(static_cast<float>(RetryIntervalInSeconds),
                                                         [] { Initialize(_config); });
  SetStatus(InitStatus::Failed);
}

void TolGm::SetServerTime(const DateTime& serverTime) {
  _serverTime = serverTime;
  _serverClientTimeDiffTicks = UtcClock::Now().Ticks() - serverTime.Ticks();
  const double seconds =
      static_cast<double>(_serverClientTimeDiffTicks) / static_cast<double>(DateTime::TicksPerSecond);
  Log().Info(kServerTimeSet + GeneralDateTime(ServerTimeNow()) + kTimeDifference + detail::FormatDouble(seconds));
}

DateTime TolGm::ServerTimeNow() {
  const DateTime now = UtcClock::Now();
  if (!IsInitialized()) return now;
  return DateTime(now.Ticks() - _serverClientTimeDiffTicks, TolmarUtils::DateTimeKind::Utc);
}

Engine::WebForm TolGm::CreateRequest() {
  Engine::WebForm form;
  form.AddField(kClientApiVersionField, kClientApiVersionText);
  form.AddField(kSecretKeyField, _config ? _config->SecretKey() : std::string());
  form.AddField(kGameIdField, std::to_string(_config ? _config->GameId() : 0));
  return form;
}

void TolGm::DoAfterInitialized(InitializedAction action) {
  if (IsInitialized()) {
    action(_parameters, GameSettings);
    return;
  }
  auto token = std::make_shared<Engine::EventToken>(0);
  *token =
      Initialized.Add([token, action = std::move(action)](const JsonValue& parameters, TolGmGameSettings& settings) {
        Initialized.Remove(*token);
        action(parameters, settings);
      });
}

void TolGm::DoAfterInitialized(std::function<void()> action) {
  DoAfterInitialized(
      InitializedAction([action = std::move(action)](const JsonValue&, TolGmGameSettings&) { action(); }));
}

void TolGm::OpenStorePage() {
  Engine::Device& device = Engine::Device::Current();
  const std::string id = GameSettings.AppStoreId().value_or("");
  if (device.Platform() == Engine::DevicePlatform::Android) {
    device.OpenURL(kAndroidStorePage + Engine::FormEncode(id));
  } else {
    device.OpenURL(kIosStorePage + Engine::FormEncode(id));
  }
}

std::shared_ptr<RS::TolRemoteSettingsProvider> TolGm::RemoteSettingsShared() {
  if (!_remoteSettings) _remoteSettings = std::make_shared<RS::TolGmRemoteSettings>();
  return _remoteSettings;
}

RS::TolRemoteSettingsProvider& TolGm::RemoteSettings() { return *RemoteSettingsShared(); }

bool TolGm::WaitUntilWithTimeout::KeepWaiting() {
  _timeout -= Engine::Time::DeltaTime();
  if (_timeout <= 0) return false;
  return !_predicate();
}

void TolGm::ResetForTests() {
  Initialized.Clear();
  StatusChanged.Clear();
  Reporting.reset();
  LiveTune.reset();
  PlayerProgress.reset();
  PlayerId = 0;
  GameSettings = TolGmGameSettings();
  SimulatePlatform = 0;
  _status = InitStatus::NotStarted;
  _failedOnce = false;
  _parameters = JsonValue();
  _serverClientTimeDiffTicks = 0;
  _serverTime = DateTime();
  _config.reset();
  _remoteSettings.reset();
  RS::TolGmRemoteSettings::ResetForTests();
  Settings() = FacadeSettings();
}

}  // namespace TolmarGM
