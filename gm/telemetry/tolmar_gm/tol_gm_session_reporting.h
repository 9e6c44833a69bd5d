#pragma once
/// Foreground session time and ad impressions, kept in the preference store until the tracker
/// has them.
///
/// The stopwatch counts foreground seconds between the controller's pause and focus events;
/// when the application quits, the seconds since the last report join the stored session time
/// (no upload: the next launch reports them).
/// Legacy mode (the server's `LegacyMarketingEnabled`) reports seconds and per-format ad counts
/// with "/updateSession". Impression-based mode packs seconds and impressions into keyed
/// session records queued in "gmSentImpressionData", uploads the queue with "/updateSessionData"
/// every 30 seconds of game time (and at pause or focus loss), and confirms the accepted keys
/// with "/updateSessionDataSuccess".
///
/// Exactly once: data leaves the store only when the server has taken it (an upload, a
/// confirmation or a legacy report: 200 with "ServerReturnCode" 0). A record
/// key is never made twice (two records made in one second get the next free second), the
/// tracker stores each record key once, a queue too large for one upload goes up in parts, a
/// legacy report keeps its seconds and counts until accepted, and a confirmation removes only
/// the keys it sent. Every change of a report's state is one store write (a record queued
/// with its seconds and impressions cleared; accepted records removed with their keys queued
/// for confirmation), and every request carries a request id stored with what it sends, so
/// a retry after a lost answer is not counted twice. Retry policy: TelemetryPolicy.
///
/// One instance per runtime, created by TolGmReporting; main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gm/foundation/tolmar_log/tol_log.h"
#include "gm/foundation/tolmar_utils/ad_format.h"
#include "gm/telemetry/tolmar_gm/models/update_session/impression_data.h"
#include "platform/core/event.h"
#include "platform/core/routine.h"
#include "platform/core/runtime.h"

namespace TolmarGM {

namespace Models {
enum class IDFAAuthorizationStatus : std::int32_t;
}  // namespace Models

/// Session time and ad-impression reporting. Main thread only.
class TolGmSessionReporting : public std::enable_shared_from_this<TolGmSessionReporting> {
 public:
  /// Preference keys.
  static constexpr const char* RawImpressionDataKey = "gmRawImpressionData";
  static constexpr const char* SentSessionDataKey = "gmSentImpressionData";
  static constexpr const char* UpdatedSessionDataKeysKey = "gmUpdatedSessionDataKeys";
  static constexpr const char* DurationKey = "gmSessionDuration";
  /// Unix seconds of the newest record key made, so that no key is made twice.
  static constexpr const char* LastRecordSecondsKey = "gmSessionLastRecordSeconds";
  /// Request ids of the queue's next upload and of the next confirmation; each is replaced,
  /// in the same write, whenever the queue or the keys to confirm change.
  static constexpr const char* SessionUploadRequestIdKey = "gmSessionUploadRequestId";
  static constexpr const char* SessionConfirmRequestIdKey = "gmSessionConfirmRequestId";
  /// The legacy report made and not yet accepted (its seconds, counts and request id).
  static constexpr const char* PendingLegacySessionKey = "gmPendingLegacySession";
  /// Routine-controller keys of the retries.
  static constexpr const char* RetrySessionDataKey = "RetrySessionData";
  static constexpr const char* RetrySessionSuccessKey = "RetrySessionSuccess";
  static constexpr const char* RetryUpdateSessionKey = "RetryUpdateSession";

  /// Creates the service and subscribes it (constructor steps); owned by TolGmReporting.
  static std::shared_ptr<TolGmSessionReporting> Create();
  /// Unsubscribes from every event. Running routines hold the service, so it outlives them.
  ~TolGmSessionReporting();
  TolGmSessionReporting(const TolGmSessionReporting&) = delete;
  TolGmSessionReporting& operator=(const TolGmSessionReporting&) = delete;

  /// Records one impression line, summed with earlier ones of the same network and format.
  void SaveAdWatched(const Models::UpdateSession::ImpressionData& impressionData);
  /// Records one ad of `adFormat` (Banner, Interstitial or RewardedVideo) without revenue.
  void SaveAdWatched(TolmarUtils::AdFormat adFormat);

  /// Ads per format since the last accepted legacy report (memory only).
  int RewardedCountInCurrentSession() const { return _rewardedCountInCurrentSession; }
  int InterstitialCountInCurrentSession() const { return _interstitialCountInCurrentSession; }
  int BannerCountInCurrentSession() const { return _bannerCountInCurrentSession; }
  /// True while an impression-based report runs (across its awaited upload).
  bool IsSessionDataUpdateInProgress() const { return _isSessionDataUpdateInProgress; }
  /// True while the interval routine is started.
  bool IsIntervalRunning() const;

  /// Raised after the stored session time grew: the seconds added and the stored total.
  /// Raised after the store holds the change (for traces that account for every second). This
  /// event and the next belong to the current runtime.
  static Engine::Event<int, int>& SecondsStored();
  /// Raised after a session record joined the stored queue (and the seconds it packs left the
  /// stored session time): its key and seconds.
  static Engine::Event<const std::string&, int>& RecordQueued();

  /// The stored values (each read from the store on every call).
  static std::string RawImpressionData();
  static std::string SentSessionData();
  static std::string UpdatedSessionDataKeyString();
  static int Duration();

 private:
  struct Token {};

 public:
  explicit TolGmSessionReporting(Token);

 private:
  void Subscribe();

  void HandleTimerAndReportSession(bool shouldStop);
  void OnNativeUiAuthorizationInitiated(bool atStart);
  void OnApplicationQuit();
  void ReportSession(int duration, bool updateDuration);
  Engine::Routine ReportSessionForNewMarketing(std::shared_ptr<TolGmSessionReporting> self, bool updateDuration);
  Engine::Routine ReportSessionLegacy(std::shared_ptr<TolGmSessionReporting> self);
  void StartInterval();
  void StopInterval();
  Engine::Routine SendSessionDataInInterval(std::shared_ptr<TolGmSessionReporting> self);
  void Clear();
  void NotifyServerWithKeys();
  Engine::Routine NotifyServerRoutine(std::shared_ptr<TolGmSessionReporting> self);
  std::string NewRecordKey();
  int ElapsedRounded() const;
  void ScheduleRetry(const char* key, void (TolGmSessionReporting::*action)());

  static void SetRawImpressionData(const std::string& text);
  static void SetSentSessionData(const std::string& text);
  static void SetUpdatedSessionDataKeyString(const std::string& text);
  /// The request id stored under `key`, made (and stored) when there is none.
  static std::string RequestIdOf(const char* key);
  static void SetDuration(int value);

  bool _isSessionDataUpdateInProgress = false;
  bool _isLegacyUpdateInProgress = false;
  int _rewardedCountInCurrentSession = 0;
  int _interstitialCountInCurrentSession = 0;
  int _bannerCountInCurrentSession = 0;
  bool _intervalStarted = false;
  std::string _intervalKey;
  std::string _confirmationKey;  // generated key of the confirmation routine
  Engine::Stopwatch _stopwatch;
  /// Impressions of this run not yet packed, in insertion order (key = network "_" format).
  std::vector<std::pair<std::string, Models::UpdateSession::ImpressionData>> _impressionDataCollection;
  TolmarLog::TolLog _log{"TolGmSessionReporting", TolmarLog::DebugLevels::Debug};

  Engine::EventToken _nativeUiToken = 0;
  Engine::EventToken _authorizationToken = 0;
  Engine::EventToken _pauseToken = 0;
  Engine::EventToken _focusToken = 0;
  Engine::EventToken _quitToken = 0;
};

}  // namespace TolmarGM
