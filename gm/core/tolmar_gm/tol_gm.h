#pragma once
/// The static facade of the GM library: the library-wide state (player id, initialization
/// status, the parsed "/initialize" answer, the run-time game settings, the server-time offset),
/// the request frame every sender uses, and the initialization handshake with the tracker.
///
/// Handshake: Initialize waits for connectivity, then runs one "/initialize" exchange; a failed
/// attempt is retried after RetryIntervalInSeconds of real time, without limit, until the server
/// accepts one. Every change of Status raises StatusChanged once; Initialized is raised once,
/// just before Status becomes Initialized.
///
/// The secret key travels in request bodies only: no log line, trace line or stored preference
/// holds it.
///
/// Main thread only. The facade's state belongs to the current runtime (Engine::Runtime::Current):
/// each runtime starts with a library that has not been initialized, and its state goes with it.
/// The static members below that look like fields are accessors of that state.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gm/core/tolmar_gm/models/tol_gm_game_settings.h"
#include "gm/foundation/tolmar_log/tol_log.h"
#include "gm/foundation/tolmar_utils/date_time.h"
#include "gm/foundation/tolmar_utils/json_value.h"
#include "platform/core/event.h"
#include "platform/core/routine.h"
#include "platform/net/web_form.h"

namespace TolmarGM {

class TolGmConfig;
// The services the facade creates; each is defined by the library area that owns it and
// plugged in through TolGmServiceFactories.
class TolGmReporting;
class TolGmLiveTune;
class TolGmPlayerProgress;

namespace RemoteSettings {
class TolRemoteSettingsProvider;
}  // namespace RemoteSettings

/// How the facade's constructor creates the reporting, live-tuning and progress services. The
/// areas that define those services install their factory (the GM core cannot depend on them);
/// a service without a factory stays null, and its users must test for that.
struct TolGmServiceFactories {
  /// Creates the account and marketing reports (which create the session reporting).
  std::function<std::shared_ptr<TolGmReporting>()> Reporting;
  /// Creates the live quality tuning.
  std::function<std::shared_ptr<TolGmLiveTune>()> LiveTune;
  /// Creates the player-progress tracking; gets the persistent-progress flag.
  std::function<std::shared_ptr<TolGmPlayerProgress>(bool persistentProgressEnabled)> PlayerProgress;
};

/// The GM library's static facade. Main thread only.
class TolGm {
 public:
  /// State of the initialization handshake (there is no value 4).
  enum class InitializationStatus : std::int32_t {
    Failed = -1,                            ///< the last attempt failed; a retry is scheduled
    NotStarted = 0,                         ///< initial value
    Initializing = 1,                       ///< a first attempt is being made
    RetryingToSolveConnectionProblems = 2,  ///< a repeated attempt, after a failure
    WaitingToConnectInternet = 3,           ///< Initialize found no connection and waits
    Initialized = 5,                        ///< the handshake has succeeded
  };

  /// Action run after the handshake with the parsed answer (a dictionary) and the merged
  /// game settings.
  using InitializedAction =
      std::function<void(const TolmarUtils::JsonValue& parameters, Models::TolGmGameSettings& gameSettings)>;

  /// Raised once, when the handshake succeeds, before Status becomes Initialized.
  static Engine::Event<const TolmarUtils::JsonValue&, Models::TolGmGameSettings&>& Initialized();
  /// Raised on every change of Status, with the new value.
  static Engine::Event<InitializationStatus>& StatusChanged();

  /// Account and marketing reports; null until created by the constructor's factory.
  static const std::shared_ptr<TolGmReporting>& Reporting();
  /// Live quality tuning; null until created by the constructor's factory.
  static const std::shared_ptr<TolGmLiveTune>& LiveTune();
  /// Player progress tracking; null until created by the constructor's factory.
  static const std::shared_ptr<TolGmPlayerProgress>& PlayerProgress();
  /// The install's player id from the server; 0 until initialized.
  static std::int64_t PlayerId();
  /// The run-time game settings, merged with the server's at the handshake.
  static Models::TolGmGameSettings& GameSettings();
  /// Platform id reported off iOS and Android; 0 unless a host sets it (writable).
  static int& SimulatePlatform();

  /// Seconds of real time before a failed initialization is retried.
  static constexpr int RetryIntervalInSeconds = 10;
  /// Answer member holding the game settings (JSON text).
  static constexpr const char* GameSettingsKey = "gameSettings";
  /// Answer member holding the server time (Unix milliseconds).
  static constexpr const char* ServerTimeKey = "serverTime";
  /// The tracker address used unless the host sets another (the local tracker of `make run`).
  static constexpr const char* DefaultTrackerUrl = "https://127.0.0.1:8443/tracker";

  /// Stores `gameSettings` as GameSettings, then creates Reporting, LiveTune and
  /// PlayerProgress, in this order, through the installed factories. The instance itself holds
  /// nothing; only the current runtime's facade state matters.
  explicit TolGm(Models::TolGmGameSettings gameSettings);

  /// Installs the service factories the constructor uses (before the constructor runs).
  static void SetServiceFactories(TolGmServiceFactories factories);
  /// The installed factories, so that one area can add its own and keep the others'.
  static const TolGmServiceFactories& ServiceFactories();

  /// Base address of the tracker ("https://host[:port]/.../tracker"); DefaultTrackerUrl unless
  /// set. Endpoint URLs are this, a slash and the endpoint name.
  static const std::string& TolGmTrackerUrl();
  /// Sets the tracker address (the runner's --tracker-url), before the handshake starts. Refused
  /// with an error log, returning false, once Initialize has run or for an address that is not
  /// https or whose path does not end in "/tracker".
  static bool SetTolGmTrackerUrl(std::string url);

  /// Starts the handshake with `config`, which the facade keeps as Config.
  static void Initialize(std::shared_ptr<TolGmConfig> config);

  /// A new form with the three common fields, in order: "clientApiVersion" ("1.2"),
  /// "secretKey" and "gameId". Needs Config.
  static Engine::WebForm CreateRequest();

  /// Runs `action` at once when initialized (with the answer and the game settings), else
  /// once at the handshake's success.
  static void DoAfterInitialized(InitializedAction action);
  /// Runs `action` at once when initialized, else once at the handshake's success.
  static void DoAfterInitialized(std::function<void()> action);

  /// Opens the platform's store page for GameSettings.AppStoreId: the Android store's
  /// app-details page on Android, the iOS store's app page elsewhere.
  static void OpenStorePage();

  /// The current UTC time on the server's clock: the device's UTC time minus the offset taken
  /// when the server time arrived (zero without one); the device's UTC time before the
  /// handshake.
  static TolmarUtils::DateTime ServerTimeNow();

  /// The remote-settings reader, created (and bound to the handshake's events) on first use.
  static ::TolmarGM::RemoteSettings::TolRemoteSettingsProvider& RemoteSettings();
  /// The same reader as a shared pointer (remote variables hold it weakly).
  static std::shared_ptr<::TolmarGM::RemoteSettings::TolRemoteSettingsProvider> RemoteSettingsShared();

  /// True exactly when PlayerId is not 0.
  static bool IsInitialized() { return PlayerId() != 0; }
  /// The handshake's status.
  static InitializationStatus Status();
  /// Writes the status; a change raises StatusChanged with the new value.
  static void SetStatus(InitializationStatus status);
  /// The configuration given to Initialize; null before.
  static TolGmConfig* Config();

  /// The facade's logger ("TolGm", level Debug).
  static TolmarLog::TolLog& Log();

  /// A routine wait that ends when `predicate` holds or when `timeout` seconds of scaled time
  /// have passed, whichever comes first. Asked once per frame.
  class WaitUntilWithTimeout : public Engine::CustomYieldInstruction {
   public:
    /// Waits at most `timeout` seconds (scaled time) for `predicate`.
    WaitUntilWithTimeout(float timeout, std::function<bool()> predicate)
        : _predicate(std::move(predicate)), _timeout(timeout) {}
    /// Subtracts this frame's scaled step; false (stop waiting) when the time is used up or
    /// the predicate holds.
    bool KeepWaiting() override;

   private:
    std::function<bool()> _predicate;
    float _timeout;
  };

 private:
  /// Everything the facade keeps (tol_gm.cpp), one per runtime.
  struct FacadeState;
  /// The current runtime's facade state: the one place the facade reaches it.
  static FacadeState& Facade();

  static Engine::Routine InitializeRoutine();
  static void StartInitializeRoutine();
  static void OnInitializationFailed();
  static void SetServerTime(const TolmarUtils::DateTime& serverTime);
  /// Takes an accepted answer over; false (nothing changed) when it lacks what the handshake
  /// needs.
  static bool AcceptAnswer(bool advertiserIdSent);

  static constexpr double _clientApiVersion = 1.2;
};

/// Short name of a status ("Initializing"), for logs and test messages.
const char* ToString(TolGm::InitializationStatus status);

}  // namespace TolmarGM
