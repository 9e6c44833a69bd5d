/*
 * Runs the "/initialize" handshake and keeps its outcome for the rest of the library. Initialize
 * checks the configuration and goes through the connectivity controller to InitializeRoutine,
 * which posts a form and hands a parsed answer to AcceptAnswer. A failed attempt ends in
 * OnInitializationFailed, whose timer calls Initialize again with the stored configuration, so a
 * retry takes the same path as a first start. A player id other than 0 is the mark of success that
 * the guards, the deferred actions and the server clock test. The service factories must be
 * installed before the constructor runs, and the tracker address set before Initialize.
 */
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
// The placeholders take the HTTP status, the request's error and the answer body, in that order.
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

using TolmarUtils::Format;

// The invariant culture's general date-time text: "MM/dd/yyyy HH:mm:ss".
std::string GeneralDateTime(const DateTime& value) {
  // A date with a four-digit year takes 19 characters and the terminator, so 32 bytes leave room,
  // and snprintf cuts off anything longer. 5 March 2024, 7:08:09 gives "03/05/2024 07:08:09".
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d %02d:%02d:%02d", value.Month(), value.Day(), value.Year(),
                value.Hour(), value.Minute(), value.Second());
  return buffer;
}

// The wait for the advertising id before the iOS request (made outside the coroutine).
std::shared_ptr<Engine::CustomYieldInstruction> AdvertisingIdWait(const std::shared_ptr<TolGmConfig>& config) {
  // Held weakly so that the wait alone does not keep the configuration alive. If it is gone, the
  // predicate holds and the wait ends.
  std::weak_ptr<TolGmConfig> weak = config;
  return std::make_shared<TolGm::WaitUntilWithTimeout>(kAdvertisingIdWaitSeconds, [weak] {
    const auto alive = weak.lock();
    return !alive || alive->IsAdvertisingIdReceived;
  });
}

}  // namespace

// The facade's state in one runtime. Members go in reverse order when the runtime drops it:
// the services and the remote-settings reader first, the events they subscribed to last.
struct TolGm::FacadeState {
  Engine::Event<const JsonValue&, TolGmGameSettings&> initialized;
  Engine::Event<InitStatus> statusChanged;
  // 0 means "not initialized", so this field also serves as the flag behind IsInitialized.
  std::int64_t playerId = 0;
  TolGmGameSettings gameSettings;
  int simulatePlatform = 0;
  InitStatus status = InitStatus::NotStarted;
  // Set by the first failure and not cleared on success; it selects the retry time-outs and the
  // retry status for later attempts.
  bool failedOnce = false;
  // The parsed answer. It is kept after the handshake because DoAfterInitialized hands it to
  // actions that arrive late.
  JsonValue parameters;
  // Positive when the device clock is ahead: device 12:00:05 against server 12:00:00 gives 5 s, or
  // 50,000,000 ticks.
  std::int64_t serverClientTimeDiffTicks = 0;  // device UTC minus server time, 100-ns ticks
  // The time as the server sent it. It does not advance; ServerTimeNow works from the offset
  // instead.
  DateTime serverTime;
  std::string trackerUrl = TolGm::DefaultTrackerUrl;
  bool trackerUrlLocked = false;
  TolGmServiceFactories factories;
  // The retry timer reads this copy when it fires, so it has to outlast a failed attempt.
  std::shared_ptr<TolGmConfig> config;
  std::shared_ptr<TolGmReporting> reporting;
  std::shared_ptr<TolGmLiveTune> liveTune;
  std::shared_ptr<TolGmPlayerProgress> playerProgress;
  std::shared_ptr<RS::TolRemoteSettingsProvider> remoteSettings;
};

TolGm::FacadeState& TolGm::Facade() { return Engine::Runtime::Current().State<FacadeState>(); }

Engine::Event<const JsonValue&, TolGmGameSettings&>& TolGm::Initialized() { return Facade().initialized; }
Engine::Event<InitStatus>& TolGm::StatusChanged() { return Facade().statusChanged; }
const std::shared_ptr<TolGmReporting>& TolGm::Reporting() { return Facade().reporting; }
const std::shared_ptr<TolGmLiveTune>& TolGm::LiveTune() { return Facade().liveTune; }
const std::shared_ptr<TolGmPlayerProgress>& TolGm::PlayerProgress() { return Facade().playerProgress; }
std::int64_t TolGm::PlayerId() { return Facade().playerId; }
TolGmGameSettings& TolGm::GameSettings() { return Facade().gameSettings; }
int& TolGm::SimulatePlatform() { return Facade().simulatePlatform; }
InitStatus TolGm::Status() { return Facade().status; }
TolGmConfig* TolGm::Config() { return Facade().config.get(); }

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
  // Reached only by a value outside the enumerators, such as 4 cast to the type.
  return "Unknown";
}

// Unlike the facade's other state, the logger is one per process, built on first use and shared by
// successive runtimes.
TolmarLog::TolLog& TolGm::Log() {
  static TolmarLog::TolLog log(kLoggerName, TolmarLog::DebugLevels::Debug);
  return log;
}

// The game settings are stored before any factory runs, so a factory can already read them through
// GameSettings. Constructing another instance in the same runtime replaces the settings and all
// three services.
TolGm::TolGm(TolGmGameSettings gameSettings) {
  FacadeState& state = Facade();
  state.gameSettings = std::move(gameSettings);
  // Copied: a factory may install others.
  const TolGmServiceFactories factories = state.factories;
  state.reporting = factories.Reporting ? factories.Reporting() : nullptr;
  state.liveTune = factories.LiveTune ? factories.LiveTune() : nullptr;
  // The flag is read from the stored settings after the first two factories have run, so a change
  // they make to it reaches this one.
  state.playerProgress =
      factories.PlayerProgress ? factories.PlayerProgress(state.gameSettings.PersistentProgressEnabled) : nullptr;
}

void TolGm::SetServiceFactories(TolGmServiceFactories factories) { Facade().factories = std::move(factories); }

const TolGmServiceFactories& TolGm::ServiceFactories() { return Facade().factories; }

const std::string& TolGm::TolGmTrackerUrl() { return Facade().trackerUrl; }

bool TolGm::SetTolGmTrackerUrl(std::string url) {
  if (Facade().trackerUrlLocked) {
    Log().Error(kTrackerUrlLocked);
    return false;
  }
  const std::string_view view(url);
  // Scheme and path are 8 characters each, so an address needs at least 17. The length test
  // refuses the scheme followed directly by "tracker" (15 characters), where one slash would
  // satisfy both the prefix and the suffix test. The last test refuses an empty host, where a
  // slash comes right after the scheme. The comparison is case-sensitive, and a trailing slash is
  // refused too.
  const bool valid = view.starts_with(kHttpsScheme) && view.ends_with(kTrackerPath) &&
                     view.size() > kHttpsScheme.size() + kTrackerPath.size() &&
                     view.substr(kHttpsScheme.size()).find('/') != 0;
  if (!valid) {
    Log().Error(kTrackerUrlInvalid + url);
    return false;
  }
  // The view points into this string, so it must not be used after the move.
  Facade().trackerUrl = std::move(url);
  return true;
}

void TolGm::SetStatus(InitStatus status) {
  FacadeState& state = Facade();
  if (status == state.status) return;
  // Stored before the event is raised, so a listener that calls Status sees the new value.
  state.status = status;
  state.statusChanged.Invoke(status);
}

void TolGm::Initialize(std::shared_ptr<TolGmConfig> config) {
  if (IsInitialized()) {
    Log().Error(kAlreadyInitialized, kInitializePrefix);
    return;
  }
  FacadeState& state = Facade();
  // Locked before the configuration is checked, so a call refused below for its configuration
  // still fixes the address.
  state.trackerUrlLocked = true;
  state.config = std::move(config);
  if (!state.config) {
    Log().Error(kNoConfig, kInitializePrefix);
    return;
  }
  // A refusal here or above schedules no retry and leaves the status alone; the host has to call
  // again with a usable configuration.
  if (state.config->GameId() == 0) {
    Log().Error(kInvalidGameId);
    return;
  }
  if (!TolmarUtils::InternetConnectionController::HasConnection()) SetStatus(InitStatus::WaitingToConnectInternet);
  TolmarUtils::InternetConnectionController::DoAfterConnectionAvailable([] { StartInitializeRoutine(); });
}

void TolGm::StartInitializeRoutine() {
  Log().Debug(kInitializationStarted);
  // Repeated attempts pass through this status too: InitializeRoutine switches to
  // RetryingToSolveConnectionProblems only just before it sends, which on iOS is after the
  // advertising-id wait.
  SetStatus(InitStatus::Initializing);
  // Every attempt shares the routine's generated key, so a start while one runs is refused.
  TolmarCoroutine::CoroutineController::StartCoroutine(InitializeRoutine());
}

Engine::Routine TolGm::InitializeRoutine() {
  // Tested again because the wait for a connection may lie between Initialize's own check and this
  // point.
  if (IsInitialized()) {
    Log().Error(kAlreadyInitialized, kInitializeRoutinePrefix);
    co_return;
  }
  // Held for the whole attempt, whatever happens to the facade's copy meanwhile.
  const std::shared_ptr<TolGmConfig> config = Facade().config;
  // Only iOS waits here. When the time runs out the attempt goes on without the id instead of
  // failing.
  if (config->IsIos()) {
    // Named, not a temporary of the co_yield: g++ 12 may destroy such temporaries (and the
    // captures in them) twice when the yield sits in a nested block.
    const std::shared_ptr<Engine::CustomYieldInstruction> advertisingIdWait = AdvertisingIdWait(config);
    co_yield advertisingIdWait;
  }

  // Read after the wait, so that an id which arrived during it is part of this request.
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
  // Remembered until the answer comes, since the configuration's id may change during the
  // exchange. AcceptAnswer marks the id as updated only when this very request carried it.
  const bool advertiserIdSent = advertisingId.has_value() && !advertisingId->empty();
  if (advertiserIdSent) form.AddField(kAdvertiserIdField, *advertisingId);
  form.AddField(kRefSourceField, kNotIntegrated);
  form.AddField(kAdjustIdField, kNotIntegrated);
  // A fresh id per attempt: the handshake is the same for every attempt of one device, and the
  // id only keeps a request that the HTTP layer sends twice from being handled twice.
  form.AddField(TolGmHelper::RequestIdField, TolGmHelper::NewRequestId());

  Log().Debug(kSending + TolGmTrackerUrl());
  // The first attempt uses the normal time-outs; after any failure the retry set replaces them.
  const ExchangeTimeouts* timeouts = &ExchangePolicy::Initialize;
  if (Facade().failedOnce) {
    SetStatus(InitStatus::RetryingToSolveConnectionProblems);
    timeouts = &ExchangePolicy::InitializeRetry;
  }
  std::shared_ptr<Engine::WebRequest> request = PostToTracker(kInitializeEndpoint, form, *timeouts);
  // A second pointer to the same request: the yield takes the base type, while the concrete one is
  // still needed to read the status and body afterwards.
  const std::shared_ptr<Engine::AsyncOperation> answer = request;
  co_yield answer;
  Log().Debug(kReceived);

  // The order matters: the body is parsed only for status 200, and AcceptAnswer reads the
  // parameters that GetServerResult has just been given to fill.
  if (request->Status() == 200 && TolGmHelper::GetServerResult(request->Body(), Facade().parameters) &&
      AcceptAnswer(advertiserIdSent)) {
    co_return;
  }
  // A bad status, an unreadable body and a refused answer all end here. For a refused answer the
  // line shows code 200, and the reason is in the error AcceptAnswer logged before it.
  Log().Error(Format(kFailedFormat, {std::to_string(request->Status()), request->Error(), request->Body()}));
  OnInitializationFailed();
}

bool TolGm::AcceptAnswer(bool advertiserIdSent) {
  // Everything the handshake needs is checked before any state changes, so a bad answer is
  // one more failed attempt and leaves the library as it was.
  FacadeState& state = Facade();
  const JsonValue& parameters = state.parameters;
  const JsonValue* playerIdValue = parameters.Find(kPlayerIdKey);
  const std::optional<std::int64_t> playerId = playerIdValue ? playerIdValue->GetInteger() : std::nullopt;
  // An id of 0 is refused like a missing one, because storing it would leave IsInitialized false
  // after an accepted answer.
  if (!playerId || *playerId == 0) {
    Log().Error(kNoPlayerId, kInitializeRoutinePrefix);
    return false;
  }
  const JsonValue* gameSettingsValue = parameters.Find(GameSettingsKey);
  // The settings arrive as JSON text inside the JSON answer and are parsed a second time. A text
  // holding {"a":1} passes; the same object embedded directly, or a text holding [1], is refused.
  std::optional<JsonValue> gameSettingsObject;
  if (gameSettingsValue != nullptr && gameSettingsValue->GetString()) {
    gameSettingsObject = TolmarUtils::Json::TryDeserialize(*gameSettingsValue->GetString());
  }
  if (!gameSettingsObject || !gameSettingsObject->IsDictionary()) {
    Log().Error(kBadGameSettings, kInitializeRoutinePrefix);
    return false;
  }

  // From here IsInitialized is true. This must come before SetServerTime, whose log line calls
  // ServerTimeNow, which ignores the offset while the id is 0.
  state.playerId = *playerId;
  // Without an id the configuration keeps both A/B values, even if a group was sent. A value that
  // does not convert is logged and stored as 0, and does not fail the handshake.
  if (const JsonValue* abTestId = parameters.Find(kAbTestIdKey)) {
    auto toInt32 = [](const JsonValue* value) {
      if (value == nullptr) return 0;  // an id without a group: group 0
      const std::optional<std::int32_t> number = detail::ToInt32(*value);
      if (!number) Log().Warning(kBadAbTest + value->ToText(), kInitializeRoutinePrefix);
      return number.value_or(0);
    };
    state.config->SetAbTestId(toInt32(abTestId));
    state.config->SetAbTestGroup(toInt32(parameters.Find(kAbTestGroupKey)));
  }
  if (advertiserIdSent) state.config->SetIsAdvertisingIdUpdated(true);
  // Merged into the existing object, so references taken earlier from GameSettings see the
  // server's values.
  state.gameSettings.CopyFrom(TolGmGameSettings::FromJson(*gameSettingsObject));
  // Optional: a missing or unreadable time leaves the offset at its initial 0, and ServerTimeNow
  // then follows the device clock.
  if (const JsonValue* serverTime = parameters.Find(ServerTimeKey)) {
    if (const std::optional<std::int64_t> ms = detail::ToInt64(*serverTime)) {
      SetServerTime(TolmarUtils::DateTimeExtensions::FromUnixTimestamp(*ms));
    } else {
      Log().Warning(kBadServerTime + serverTime->ToText(), kInitializeRoutinePrefix);
    }
  }
  // Raised after the id, settings and time are in place, so listeners can use them all. During the
  // event IsInitialized is already true while Status still has its earlier value.
  state.initialized.Invoke(state.parameters, state.gameSettings);
  SetStatus(InitStatus::Initialized);
  Log().Debug(kCompleted + std::to_string(PlayerId()), kInitializeRoutinePrefix);
  return true;
}

void TolGm::OnInitializationFailed() {
  Facade().failedOnce = true;
  // The configuration is looked up when the timer fires, not when the attempt fails. Going through
  // Initialize means that connectivity is checked again before the next request.
  TolmarCoroutine::CoroutineController::DoAfterGivenTime(static_cast<float>(RetryIntervalInSeconds),
                                                         [] { Initialize(Facade().config); });
  // Comes last, so listeners of Failed run with the retry already scheduled.
  SetStatus(InitStatus::Failed);
}

void TolGm::SetServerTime(const DateTime& serverTime) {
  FacadeState& state = Facade();
  state.serverTime = serverTime;
  // Device minus server, the sign ServerTimeNow relies on when it subtracts.
  state.serverClientTimeDiffTicks = UtcClock::Now().Ticks() - serverTime.Ticks();
  const double seconds =
      static_cast<double>(state.serverClientTimeDiffTicks) / static_cast<double>(DateTime::TicksPerSecond);
  Log().Info(kServerTimeSet + GeneralDateTime(ServerTimeNow()) + kTimeDifference + detail::FormatDouble(seconds));
}

DateTime TolGm::ServerTimeNow() {
  const DateTime now = UtcClock::Now();
  if (!IsInitialized()) return now;
  // With an offset of 5 s, a device time of 12:01:05 gives 12:01:00.
  return DateTime(now.Ticks() - Facade().serverClientTimeDiffTicks, TolmarUtils::DateTimeKind::Utc);
}

Engine::WebForm TolGm::CreateRequest() {
  Engine::WebForm form;
  form.AddField(kClientApiVersionField, kClientApiVersionText);
  // Without a configuration the form still has all its fields, with a blank key and game id 0.
  const TolGmConfig* config = Config();
  form.AddField(kSecretKeyField, config ? config->SecretKey() : std::string());
  form.AddField(kGameIdField, std::to_string(config ? config->GameId() : 0));
  return form;
}

void TolGm::DoAfterInitialized(InitializedAction action) {
  FacadeState& state = Facade();
  if (IsInitialized()) {
    action(state.parameters, state.gameSettings);
    return;
  }
  // The handler needs its own token to unsubscribe, but Add returns the token only after the
  // handler has been built. Both therefore share this heap cell, which is filled in by the
  // assignment below. The event is captured by reference, which works because the event itself
  // owns the handler.
  auto token = std::make_shared<Engine::EventToken>(0);
  Engine::Event<const JsonValue&, TolGmGameSettings&>& initialized = state.initialized;
  *token = initialized.Add(
      [&initialized, token, action = std::move(action)](const JsonValue& parameters, TolGmGameSettings& settings) {
        initialized.Remove(*token);
        action(parameters, settings);
      });
}

// Wraps the action in the two-argument form, so both overloads follow the same rules on running at
// once or later.
void TolGm::DoAfterInitialized(std::function<void()> action) {
  DoAfterInitialized(
      InitializedAction([action = std::move(action)](const JsonValue&, TolGmGameSettings&) { action(); }));
}

void TolGm::OpenStorePage() {
  Engine::Device& device = Engine::Device::Current();
  const std::string id = GameSettings().AppStoreId().value_or("");
  if (device.Platform() == Engine::DevicePlatform::Android) {
    // Encoded so that an id with a reserved character such as "&" stays a single query value.
    device.OpenURL(kAndroidStorePage + Engine::FormEncode(id));
  } else {
    device.OpenURL(kIosStorePage + Engine::FormEncode(id));
  }
}

std::shared_ptr<RS::TolRemoteSettingsProvider> TolGm::RemoteSettingsShared() {
  FacadeState& state = Facade();
  // The facade's state keeps this owner, so the reader lives on when its other holders have only
  // weak pointers.
  if (!state.remoteSettings) state.remoteSettings = std::make_shared<RS::TolGmRemoteSettings>();
  return state.remoteSettings;
}

// The temporary shared pointer ends with this statement; the reference stays valid because the
// facade's state still owns the reader.
RS::TolRemoteSettingsProvider& TolGm::RemoteSettings() { return *RemoteSettingsShared(); }

// Time is subtracted before the predicate is asked. With 0.05 s left and steps of 0.02 s, 0.03 and
// 0.01 remain after two calls, and the third ends the wait without asking. A timeout of 0 ends on
// the first call, and while scaled time stands still only the predicate can end the wait.
bool TolGm::WaitUntilWithTimeout::KeepWaiting() {
  _timeout -= Engine::Time::DeltaTime();
  if (_timeout <= 0) return false;
  return !_predicate();
}

}  // namespace TolmarGM
