#include "gm/telemetry/tolmar_gm/tol_gm_session_reporting.h"

#include <algorithm>
#include <charconv>

#include "gm/core/tolmar_gm/exchange_policy.h"
#include "gm/core/tolmar_gm/tol_gm.h"
#include "gm/core/tolmar_gm/tol_gm_controller_relay.h"
#include "gm/core/tolmar_gm/tol_gm_helper.h"
#include "gm/core/tolmar_gm/tol_gm_prefs.h"
#include "gm/foundation/tolmar_coroutine/coroutine_controller.h"
#include "gm/foundation/tolmar_coroutine/coroutine_worker.h"
#include "gm/integrations/tolmar_gm/idfa/tol_gm_idfa_controller.h"
#include "gm/telemetry/tolmar_gm/telemetry_detail.h"
#include "gm/telemetry/tolmar_gm/telemetry_policy.h"
#include "platform/core/runtime.h"
#include "platform/net/http_client.h"
#include "platform/serial/record_fields.h"
#include "platform/serial/record_json.h"

namespace TolmarGM {
namespace {

using ImpressionLine = Models::UpdateSession::ImpressionData;
using Models::UpdateSession::ImpressionDataContainer;
using SessionRecord = Models::UpdateSession::SentSessionData;
using Models::UpdateSession::SentSessionDataContainer;
using TolmarCoroutine::CoroutineController;
namespace Json = Engine::JsonUtility;

constexpr const char* kEmptyJson = "{}";

// A legacy report made and not yet accepted: the seconds and counts it took from the stored
// time and the counters, and its request id, sent unchanged until the tracker takes it.
struct PendingLegacyReport {
  std::string requestId;
  std::int32_t duration = 0;
  std::int32_t rewardedWatched = 0;
  std::int32_t interstitialWatched = 0;
  std::int32_t bannerWatched = 0;
  TOL_RECORD(PendingLegacyReport, requestId, duration, rewardedWatched, interstitialWatched, bannerWatched)
};
constexpr std::string_view kUpdateSessionEndpoint = "/updateSession";
constexpr std::string_view kUpdateSessionDataEndpoint = "/updateSessionData";
constexpr std::string_view kUpdateSessionDataSuccessEndpoint = "/updateSessionDataSuccess";

// Form fields.
constexpr const char* kPlayerIdField = "playerId";
constexpr const char* kDurationField = "duration";
constexpr const char* kRewardedField = "rewardedWatched";
constexpr const char* kInterstitialField = "interstitialWatched";
constexpr const char* kBannerField = "bannerWatched";
constexpr const char* kSessionDataField = "sessionData";
constexpr const char* kKeysField = "keys";

// Log texts.
constexpr const char* kInvalidAdFormat = "Enter a valid AdFormat! Current AdFormat: ";
constexpr const char* kAdWatchIsCount = "Ad Watch is count";
constexpr const char* kTaskIsAlreadyRunning = "Task Is Already Running!";
constexpr const char* kNotInitialized = "Tolmar GM is NOT initialized yet!";
constexpr const char* kDurationTooLow = "Duration can NOT be lower than 1!";
constexpr const char* kNewSessionData = "NewSessionData: Duration: {0}, ImpressionData: {1} ";
constexpr const char* kSendingSessionData = "Sending Session Data:\n{0}";
constexpr const char* kUploadFailed = "ReportSessionForNewMarketing FAILED!\nresponseCode: {0}\nerror: {1}\ntext: {2}";
constexpr const char* kLegacyFailed = "UpdateSession FAILED!\nresponseCode: {0}\nerror: {1}\ntext: {2}";
constexpr const char* kIntervalArrived = "Interval arrived. Send Session Data!";
constexpr const char* kNoKeys = "No keys to notify server!";
constexpr const char* kNotifyServerPrefix = "NotifyServer";
constexpr const char* kSendingSuccess = "Sending UpdateSessionDataSuccess with: ";
constexpr const char* kSuccessSuccessful = "UpdateSessionDataSuccess successful";
constexpr const char* kNotifyFailed = "NotifyServer FAILED!\nresponseCode: {0}\nerror: {1}\ntext: {2}";
constexpr const char* kStoredQueueUnreadable = "Stored session queue can NOT be read, starting a new one: ";
constexpr const char* kStoredLegacyUnreadable = "Stored legacy session report can NOT be read, dropping it: ";

// The switch has no default, so compilers can warn when a new format is missing. A value outside
// the enumeration gives nullptr, and the caller prints its number instead.
const char* AdFormatName(TolmarUtils::AdFormat format) {
  switch (format) {
    case TolmarUtils::AdFormat::None:
      return "None";
    case TolmarUtils::AdFormat::Banner:
      return "Banner";
    case TolmarUtils::AdFormat::Interstitial:
      return "Interstitial";
    case TolmarUtils::AdFormat::RewardedVideo:
      return "RewardedVideo";
    case TolmarUtils::AdFormat::Native:
      return "Native";
  }
  return nullptr;
}

// Clears a flag when the report that set it ends, on every path (also when its routine is
// destroyed with the runtime).
struct FlagReset {
  // A reference into the service. In the coroutines the locals are destroyed before the
  // parameters, so the self parameter still holds the service when the destructor writes here.
  bool& flag;
  ~FlagReset() { flag = false; }
};

// Splits the stored key list: "7_100,7_101" gives two keys. Empty text gives an empty list and not
// one empty key, which NotifyServerRoutine relies on to see that nothing is pending.
std::vector<std::string> SplitKeys(const std::string& text) {
  std::vector<std::string> keys;
  if (text.empty()) return keys;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    keys.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return keys;
}

// The reverse of SplitKeys; an empty list gives empty text, which the callers read as no pending
// keys.
std::string JoinKeys(const std::vector<std::string>& keys) {
  std::string text;
  for (const std::string& key : keys) text += (text.empty() ? "" : ",") + key;
  return text;
}

// Bytes `text` takes once form-encoded (unreserved characters stay, every other byte is %XX).
std::size_t EncodedSize(std::string_view text) {
  std::size_t size = 0;
  for (unsigned char c : text) {
    // A space counts as one byte because form encoding writes it as '+'. Example: {"d":5} has 7
    // characters, of which d and 5 stay and the other 5 take 3 bytes each, so the result is 2 + 15
    // = 17.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~' || c == ' ';
    size += plain ? 1 : 3;
  }
  return size;
}

// The stored queue; an unreadable text counts as an empty queue (logged).
SentSessionDataContainer ReadQueue(const TolmarLog::TolLog& log) {
  const std::string text = TolGmSessionReporting::SentSessionData();
  // Only a JSON error is turned into an empty queue. The unreadable text stays in the store until
  // the next SetSentSessionData overwrites it.
  try {
    return Json::FromJson<SentSessionDataContainer>(text);
  } catch (const Engine::JsonError& error) {
    log.Error(kStoredQueueUnreadable + std::string(error.what()));
    return {};
  }
}

// An empty queue is stored as the same text that a missing entry reads as, so readers meet a
// single form of "empty".
std::string QueueText(const SentSessionDataContainer& queue) {
  return queue.impressionDataList.empty() ? std::string(kEmptyJson) : Json::ToJson(queue);
}

}  // namespace

// Subscribe runs after construction because weak_from_this works only once a shared_ptr owns the
// object.
std::shared_ptr<TolGmSessionReporting> TolGmSessionReporting::Create() {
  auto service = std::make_shared<TolGmSessionReporting>(Token{});
  service->Subscribe();
  return service;
}

TolGmSessionReporting::TolGmSessionReporting(Token) : _stopwatch(Engine::Runtime::Current()) {}

TolGmSessionReporting::~TolGmSessionReporting() {
  TolGmIDFAController::IDFANativeUiAuthorizationInitiated().Remove(_nativeUiToken);
  TolGmIDFAController::AuthorizationStatusChanged().Remove(_authorizationToken);
  TolGmControllerRelay::PauseStateChanged().Remove(_pauseToken);
  TolGmControllerRelay::FocusStateChanged().Remove(_focusToken);
  TolGmControllerRelay::ApplicationQuit().Remove(_quitToken);
  // The interval routine holds the service, so it has ended (or died with the runtime) by now.
}

void TolGmSessionReporting::Subscribe() {
  std::weak_ptr<TolGmSessionReporting> weak = weak_from_this();
  _nativeUiToken = TolGmIDFAController::IDFANativeUiAuthorizationInitiated().Add([weak](bool atStart, bool, int) {
    if (auto self = weak.lock()) self->OnNativeUiAuthorizationInitiated(atStart);
  });
  _authorizationToken = TolGmIDFAController::AuthorizationStatusChanged().Add([weak](Models::IDFAAuthorizationStatus) {
    if (auto self = weak.lock()) self->HandleTimerAndReportSession(false);
  });
  TolGmControllerRelay::DoAfterInitialized([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->_pauseToken = TolGmControllerRelay::PauseStateChanged().Add([weak](bool paused) {
      if (auto s = weak.lock()) s->HandleTimerAndReportSession(paused);
    });
    self->_focusToken = TolGmControllerRelay::FocusStateChanged().Add([weak](bool focused) {
      if (auto s = weak.lock()) s->HandleTimerAndReportSession(!focused);
    });
    self->_stopwatch.Start();
  });
  // A run that ends stores the seconds since the last report; the next launch reports them.
  _quitToken = TolGmControllerRelay::ApplicationQuit().Add([weak] {
    if (auto self = weak.lock()) self->OnApplicationQuit();
  });
  TolGm::DoAfterInitialized([weak] {
    auto self = weak.lock();
    if (!self) return;
    // Keys an earlier run had accepted and not yet confirmed are confirmed now, whatever the
    // mode and whether or not anything new is uploaded.
    if (!UpdatedSessionDataKeyString().empty()) self->NotifyServerWithKeys();
    if (TolGm::GameSettings().LegacyMarketingEnabled()) {
      // Sends what an earlier run left: its unaccepted report, or the seconds it stored.
      if (TolGmPrefs::HasKey(PendingLegacySessionKey) || Duration() > 0) self->ReportSession(0, false);
      return;
    }
    // Uploads what an earlier run left in the store.
    self->ReportSession(0, false);
    self->StartInterval();
  });
}

// --- Stored values ---------------------------------------------------------------------------

std::string TolGmSessionReporting::RawImpressionData() {
  return TolGmPrefs::GetString(RawImpressionDataKey, kEmptyJson);
}
std::string TolGmSessionReporting::SentSessionData() { return TolGmPrefs::GetString(SentSessionDataKey, kEmptyJson); }
std::string TolGmSessionReporting::UpdatedSessionDataKeyString() {
  return TolGmPrefs::GetString(UpdatedSessionDataKeysKey, "");
}
int TolGmSessionReporting::Duration() { return TolGmPrefs::GetInt(DurationKey, 0); }
void TolGmSessionReporting::SetRawImpressionData(const std::string& text) {
  TolGmPrefs::SetString(RawImpressionDataKey, text);
}
void TolGmSessionReporting::SetSentSessionData(const std::string& text) {
  // A changed queue is a new upload, with a new request id (one write with the queue).
  TolGmPrefs::Transaction write;
  TolGmPrefs::SetString(SentSessionDataKey, text);
  TolGmPrefs::SetString(SessionUploadRequestIdKey, TolGmHelper::NewRequestId());
}
void TolGmSessionReporting::SetUpdatedSessionDataKeyString(const std::string& text) {
  TolGmPrefs::Transaction write;
  TolGmPrefs::SetString(UpdatedSessionDataKeysKey, text);
  TolGmPrefs::SetString(SessionConfirmRequestIdKey, TolGmHelper::NewRequestId());
}
void TolGmSessionReporting::SetDuration(int value) { TolGmPrefs::SetInt(DurationKey, value); }

std::string TolGmSessionReporting::RequestIdOf(const char* key) {
  std::string id = TolGmPrefs::GetString(key, "");
  if (id.empty()) {
    id = TolGmHelper::NewRequestId();
    TolGmPrefs::SetString(key, id);
  }
  return id;
}

// --- Impressions -----------------------------------------------------------------------------

void TolGmSessionReporting::SaveAdWatched(const ImpressionLine& impressionData) {
  // Impressions are merged per network and format, so the stored text grows with the number of
  // distinct pairs and not with the number of ads.
  const std::string key = impressionData.AdNetwork() + "_" + impressionData.AdUnitFormat();
  auto found = std::find_if(_impressionDataCollection.begin(), _impressionDataCollection.end(),
                            [&](const auto& entry) { return entry.first == key; });
  if (found != _impressionDataCollection.end()) {
    ImpressionLine& stored = found->second;
    // The new value is built completely before it is assigned, so stored.c and stored.r on the
    // right are still the old ones. An entry with c 2 that meets one with c 1 becomes c 3, while n
    // and f stay.
    stored = ImpressionLine{
        .n = stored.n, .f = stored.f, .c = stored.c + impressionData.c, .r = stored.r + impressionData.r};
  } else {
    _impressionDataCollection.emplace_back(key, impressionData);
  }
  // The whole collection is written again on each call, so the store is up to date even if the
  // process ends right after an ad.
  ImpressionDataContainer container;
  for (const auto& [k, value] : _impressionDataCollection) container.impressionDataList.push_back(value);
  SetRawImpressionData(Json::ToJson(container));
}

// Counts an ad for which only the format is known. The three counters feed the legacy report,
// while the impression line saved at the end feeds the record queue.
void TolGmSessionReporting::SaveAdWatched(TolmarUtils::AdFormat adFormat) {
  switch (adFormat) {
    case TolmarUtils::AdFormat::Banner:
      ++_bannerCountInCurrentSession;
      break;
    case TolmarUtils::AdFormat::RewardedVideo:
      ++_rewardedCountInCurrentSession;
      break;
    case TolmarUtils::AdFormat::Interstitial:
      ++_interstitialCountInCurrentSession;
      break;
    // None, Native and unknown values are logged and leave before an impression is stored, so they
    // change neither the counters nor the store.
    default: {
      const char* name = AdFormatName(adFormat);
      _log.Error(kInvalidAdFormat + (name ? std::string(name) : std::to_string(static_cast<int>(adFormat))));
      return;
    }
  }
  // The line is the same for all three formats, so these ads collect in one entry: two banners and
  // one rewarded video add 3 to its c. The format itself survives only in the counters.
  SaveAdWatched(ImpressionLine{.n = "NaN", .f = "", .c = 1, .r = 0});
  _log.Debug(kAdWatchIsCount);
}

// --- Foreground timer ------------------------------------------------------------------------

int TolGmSessionReporting::ElapsedRounded() const { return detail::RoundSeconds(_stopwatch.ElapsedSeconds()); }

// Turns stop and resume signals into timed stretches. Stopping after 40 seconds reports 40; the
// next resume starts from zero, so those 40 are not counted twice.
void TolGmSessionReporting::HandleTimerAndReportSession(bool shouldStop) {
  if (shouldStop) {
    if (!_stopwatch.IsRunning()) return;  // the second of a pause/focus pair
    _stopwatch.Stop();
    ReportSession(ElapsedRounded(), true);
    return;
  }
  // A running clock is left alone, because resume signals can come in pairs and the authorization
  // change can arrive while time is being counted; a restart would drop the seconds so far.
  if (!_stopwatch.IsRunning()) _stopwatch.Restart();
}

void TolGmSessionReporting::OnApplicationQuit() {
  // No upload: the process is ending. The seconds wait in the store for the next launch.
  if (!_stopwatch.IsRunning()) return;
  _stopwatch.Stop();
  const int seconds = ElapsedRounded();
  if (seconds <= 0) return;
  const int total = Duration() + seconds;
  SetDuration(total);
  SecondsStored().Invoke(seconds, total);
}

void TolGmSessionReporting::OnNativeUiAuthorizationInitiated(bool atStart) {
  // The time before the system prompt is dropped when the timer is next started.
  if (atStart) _stopwatch.Stop();
}

// --- Reports ---------------------------------------------------------------------------------

namespace {
// The two accounting events of one runtime.
struct AccountingEvents {
  Engine::Event<int, int> secondsStored;
  Engine::Event<const std::string&, int> recordQueued;
};
AccountingEvents& Accounting() { return Engine::Runtime::Current().State<AccountingEvents>(); }
}  // namespace

Engine::Event<int, int>& TolGmSessionReporting::SecondsStored() { return Accounting().secondsStored; }
Engine::Event<const std::string&, int>& TolGmSessionReporting::RecordQueued() { return Accounting().recordQueued; }

void TolGmSessionReporting::ReportSession(int duration, bool updateDuration) {
  if (updateDuration) {
    const int total = Duration() + duration;
    SetDuration(total);  // kept even when the report is refused
    SecondsStored().Invoke(duration, total);
  }
  if (!TolGm::IsInitialized()) return;
  if (TolGm::GameSettings().LegacyMarketingEnabled()) {
    if (_isLegacyUpdateInProgress) {
      _log.Error(kTaskIsAlreadyRunning);
      return;
    }
    TolmarCoroutine::CoroutineWorker::Instance().StartRoutine(ReportSessionLegacy(shared_from_this()));
    return;
  }
  if (_isSessionDataUpdateInProgress) {
    _log.Error(kTaskIsAlreadyRunning);
    return;
  }
  _isSessionDataUpdateInProgress = true;
  // An asynchronous task on the worker, not a keyed routine: nothing waits for it.
  TolmarCoroutine::CoroutineWorker::Instance().StartRoutine(
      ReportSessionForNewMarketing(shared_from_this(), updateDuration));
}

std::string TolGmSessionReporting::NewRecordKey() {
  // Written with the record it names (the caller's transaction).
  // Keys are the player id and a Unix second; a second already used (two records in one
  // second, or a clock set back) moves on to the next free one, so no key is made twice and
  // the tracker, which stores each key once, keeps every record.
  std::int64_t seconds = TolGm::ServerTimeNow().ToUnixMilliseconds() / 1000;
  std::int64_t last = 0;
  const std::string stored = TolGmPrefs::GetString(LastRecordSecondsKey, "0");
  std::from_chars(stored.data(), stored.data() + stored.size(), last);
  seconds = std::max(seconds, last + 1);
  TolGmPrefs::SetString(LastRecordSecondsKey, std::to_string(seconds));
  return std::to_string(TolGm::PlayerId()) + "_" + std::to_string(seconds);
}

Engine::Routine TolGmSessionReporting::ReportSessionForNewMarketing(std::shared_ptr<TolGmSessionReporting> self,
                                                                    bool updateDuration) {
  FlagReset inProgress{_isSessionDataUpdateInProgress};
  if (!TolGm::IsInitialized()) {
    _log.Error(kNotInitialized);
    co_return;
  }
  const int duration = Duration();
  if (updateDuration && duration <= 0) {
    _log.Error(kDurationTooLow);
    co_return;
  }
  StopInterval();

  SentSessionDataContainer queue = ReadQueue(_log);
  const std::string impressions = RawImpressionData();
  if (duration > 0 || impressions != kEmptyJson) {
    // One write: the record joins the queue exactly when its seconds and impressions leave.
    TolGmPrefs::Transaction queued;
    SessionRecord record{.k = NewRecordKey(), .d = duration, .i = impressions};
    _log.Debug(detail::Format(kNewSessionData, {std::to_string(duration), impressions}));
    const std::string key = record.k;
    queue.impressionDataList.push_back(std::move(record));
    SetSentSessionData(QueueText(queue));
    Clear();
    queued.Commit();
    RecordQueued().Invoke(key, duration);
  }

  // The oldest records that fit one upload (at least one); the rest go up next.
  SentSessionDataContainer upload;
  std::size_t encoded = 0;
  for (const SessionRecord& record : queue.impressionDataList) {
    const std::size_t size = EncodedSize(Json::ToJson(record)) + 3;
    if (!upload.impressionDataList.empty() && encoded + size > TelemetryPolicy::SessionUploadMaxEncodedBytes) break;
    encoded += size;
    upload.impressionDataList.push_back(record);
  }
  std::vector<std::string> keys;
  for (const SessionRecord& record : upload.impressionDataList) keys.push_back(record.k);
  if (keys.empty()) {
    // Nothing to upload; keys still waiting for their confirmation go now (a retry that finds
    // the queue empty is how a confirmation that failed meanwhile is caught up).
    if (!UpdatedSessionDataKeyString().empty()) NotifyServerWithKeys();
    co_return;  // the interval routine stays stopped
  }
  const bool moreQueued = upload.impressionDataList.size() < queue.impressionDataList.size();

  const std::string uploadText = Json::ToJson(upload);
  _log.Debug(detail::Format(kSendingSessionData, {uploadText}));
  Engine::WebForm form = TolGm::CreateRequest();
  form.AddField(kPlayerIdField, std::to_string(TolGm::PlayerId()));
  form.AddField(kSessionDataField, uploadText);
  const std::shared_ptr<Engine::WebRequest> request = PostToTracker(
      kUpdateSessionDataEndpoint, std::move(form), RequestIdOf(SessionUploadRequestIdKey), ExchangePolicy::SessionData);
  const std::shared_ptr<Engine::AsyncOperation> answer = request;
  co_yield answer;

  // Taken only with a 200 whose answer has "ServerReturnCode" 0: a refusal in any other form
  // keeps the records (a retry of records the tracker has stored already stores nothing again).
  if (!detail::AcceptedByTracker(*request)) {
    _log.Error(detail::Format(kUploadFailed, {std::to_string(request->Status()), request->Error(), request->Body()}));
    // The retry re-reads the store and uploads the queue again, adding nothing.
    ScheduleRetry(RetrySessionDataKey, nullptr);
    co_return;
  }
  // Accepted: the sent records leave the stored queue (re-read, so the store stays the truth)
  // and their keys join the keys to confirm, in one write, so no key is ever in neither.
  {
    TolGmPrefs::Transaction accepted;
    SentSessionDataContainer remaining = ReadQueue(_log);
    auto& list = remaining.impressionDataList;
    for (const std::string& key : keys) {
      auto last = std::find_if(list.rbegin(), list.rend(), [&](const SessionRecord& r) { return r.k == key; });
      if (last != list.rend()) list.erase(std::next(last).base());
    }
    SetSentSessionData(QueueText(remaining));
    const std::string pending = UpdatedSessionDataKeyString();
    SetUpdatedSessionDataKeyString(pending.empty() ? JoinKeys(keys) : pending + "," + JoinKeys(keys));
  }
  NotifyServerWithKeys();
  StartInterval();
  if (moreQueued) {
    // A long queue drains upload after upload, not one part per interval.
    std::weak_ptr<TolGmSessionReporting> weak = self;
    CoroutineController::DoAfterFixedUpdate([weak] {
      if (auto s = weak.lock()) s->ReportSession(0, false);
    });
  }
}

Engine::Routine TolGmSessionReporting::ReportSessionLegacy(
    [[maybe_unused]] std::shared_ptr<TolGmSessionReporting> self) {
  if (!TolGm::IsInitialized()) {
    _log.Error(kNotInitialized);
    co_return;
  }
  // A report made earlier (in this run or before a restart) and not yet accepted goes first,
  // unchanged: the tracker may have taken it already, and its request id says so.
  std::optional<PendingLegacyReport> report;
  if (TolGmPrefs::HasKey(PendingLegacySessionKey)) {
    try {
      report = Json::FromJson<PendingLegacyReport>(TolGmPrefs::GetString(PendingLegacySessionKey));
    } catch (const Engine::JsonError& error) {
      _log.Error(kStoredLegacyUnreadable + std::string(error.what()));
      TolGmPrefs::DeleteKey(PendingLegacySessionKey);
    }
  }
  if (!report) {
    const int duration = Duration();
    if (duration <= 0) {
      _log.Error(kDurationTooLow);
      co_return;  // counters and impressions stay as they are
    }
    // The report takes the seconds and counts in one write; impressions are not reported in
    // this mode and are discarded with it.
    report = PendingLegacyReport{.requestId = TolGmHelper::NewRequestId(),
                                 .duration = duration,
                                 .rewardedWatched = _rewardedCountInCurrentSession,
                                 .interstitialWatched = _interstitialCountInCurrentSession,
                                 .bannerWatched = _bannerCountInCurrentSession};
    {
      TolGmPrefs::Transaction made;
      TolGmPrefs::SetString(PendingLegacySessionKey, Json::ToJson(*report));
      SetDuration(0);
      _impressionDataCollection.clear();
      SetRawImpressionData(kEmptyJson);
    }
    _rewardedCountInCurrentSession = 0;
    _interstitialCountInCurrentSession = 0;
    _bannerCountInCurrentSession = 0;
  }
  _isLegacyUpdateInProgress = true;
  FlagReset inProgress{_isLegacyUpdateInProgress};
  Engine::WebForm form = TolGm::CreateRequest();
  form.AddField(kPlayerIdField, std::to_string(TolGm::PlayerId()));
  form.AddField(kDurationField, std::to_string(report->duration));
  form.AddField(kRewardedField, std::to_string(report->rewardedWatched));
  form.AddField(kInterstitialField, std::to_string(report->interstitialWatched));
  form.AddField(kBannerField, std::to_string(report->bannerWatched));
  const std::shared_ptr<Engine::WebRequest> request =
      PostToTracker(kUpdateSessionEndpoint, std::move(form), report->requestId, ExchangePolicy::LegacySession);
  const std::shared_ptr<Engine::AsyncOperation> answer = request;
  co_yield answer;

  if (!detail::AcceptedByTracker(*request)) {
    // The report stays until the tracker takes it: a 200 whose return code is not 0 is a
    // refusal like any other.
    _log.Error(detail::Format(kLegacyFailed, {std::to_string(request->Status()), request->Error(), request->Body()}));
    ScheduleRetry(RetryUpdateSessionKey, nullptr);
    co_return;
  }
  TolGmPrefs::DeleteKey(PendingLegacySessionKey);
  // Seconds stored meanwhile go with the next report.
}

// Runs one delayed attempt under the caller's key. A null action means a new ReportSession(0,
// false), otherwise the given member is called. The attempt carries no data: whatever it calls
// reads the store again. The weak pointer lets the service go while the delay runs.
void TolGmSessionReporting::ScheduleRetry(const char* key, void (TolGmSessionReporting::*action)()) {
  std::weak_ptr<TolGmSessionReporting> weak = weak_from_this();
  CoroutineController::DoAfterGivenTime(
      TelemetryPolicy::SessionRetrySeconds,
      [weak, action] {
        auto self = weak.lock();
        if (!self) return;
        if (action) {
          ((*self).*action)();
        } else {
          self->ReportSession(0, false);
        }
      },
      std::string(key));
}

// Memory and store have to be emptied together: if the collection survived, the next SaveAdWatched
// would write the old impressions back and they would be reported twice. The three legacy counters
// are not touched.
void TolGmSessionReporting::Clear() {
  _impressionDataCollection.clear();
  SetRawImpressionData(kEmptyJson);
  SetDuration(0);
}

// --- Interval --------------------------------------------------------------------------------

bool TolGmSessionReporting::IsIntervalRunning() const {
  // Checks the flag first, so no key is looked up before an interval was started; the controller
  // then tells whether the routine still runs.
  return _intervalStarted && CoroutineController::IsCoroutineRunning(_intervalKey);
}

// Stopping first means there is at most one interval, and its wait begins anew.
void TolGmSessionReporting::StartInterval() {
  StopInterval();
  Engine::Routine routine = SendSessionDataInInterval(shared_from_this());
  // The key has to be read before the routine is moved into the controller.
  _intervalKey = routine.OwnerName() + routine.FunctionName();  // its generated key
  _intervalStarted = true;
  CoroutineController::StartCoroutine(std::move(routine));
}

// Can be called with no interval running: the controller is asked to stop only a routine it still
// knows, and the flag is cleared either way.
void TolGmSessionReporting::StopInterval() {
  if (_intervalStarted && CoroutineController::IsCoroutineRunning(_intervalKey)) {
    CoroutineController::StopCoroutine(_intervalKey);
  }
  _intervalStarted = false;
}

// Reports the current stretch of foreground time at a fixed pace, so a long session without a
// pause still reaches the tracker. The self parameter keeps the service alive for as long as the
// loop runs.
Engine::Routine TolGmSessionReporting::SendSessionDataInInterval(
    [[maybe_unused]] std::shared_ptr<TolGmSessionReporting> self) {
  while (true) {
    co_yield Engine::WaitForSeconds{TelemetryPolicy::SessionIntervalSeconds};
    _log.Debug(kIntervalArrived);
    // Only foreground time counts: while paused or unfocused the stopwatch is stopped and
    // its time has been reported already.
    if (!_stopwatch.IsRunning()) continue;
    _stopwatch.Stop();
    // Passing true adds the elapsed seconds to the stored total before anything else, so they
    // count even if the upload is refused because another one runs.
    ReportSession(ElapsedRounded(), true);
    _stopwatch.Restart();
  }
}

// --- Confirmation ----------------------------------------------------------------------------

void TolGmSessionReporting::NotifyServerWithKeys() {
  if (UpdatedSessionDataKeyString().empty()) {
    _log.Error(kNoKeys, kNotifyServerPrefix);
    return;
  }
  // A confirmation in flight takes care of keys stored meanwhile: once it is accepted it sends
  // the rest, and once it fails its retry sends them all.
  if (!_confirmationKey.empty() && CoroutineController::IsCoroutineRunning(_confirmationKey)) return;
  Engine::Routine routine = NotifyServerRoutine(shared_from_this());
  _confirmationKey = routine.OwnerName() + routine.FunctionName();  // its generated key
  CoroutineController::StartCoroutine(std::move(routine));
}

Engine::Routine TolGmSessionReporting::NotifyServerRoutine(std::shared_ptr<TolGmSessionReporting> self) {
  if (!TolGm::IsInitialized()) {
    _log.Error(kNotInitialized);
    co_return;
  }
  const std::string keys = UpdatedSessionDataKeyString();
  _log.Debug(kSendingSuccess + keys);
  Engine::WebForm form = TolGm::CreateRequest();
  form.AddField(kKeysField, keys);
  const std::shared_ptr<Engine::WebRequest> request =
      PostToTracker(kUpdateSessionDataSuccessEndpoint, std::move(form), RequestIdOf(SessionConfirmRequestIdKey),
                    ExchangePolicy::SessionConfirmation);
  const std::shared_ptr<Engine::AsyncOperation> answer = request;
  co_yield answer;

  if (!detail::AcceptedByTracker(*request)) {
    _log.Error(detail::Format(kNotifyFailed, {std::to_string(request->Status()), request->Error(), request->Body()}));
    ScheduleRetry(RetrySessionSuccessKey, &TolGmSessionReporting::NotifyServerWithKeys);
    co_return;
  }
  _log.Debug(kSuccessSuccessful);
  // Only the keys this confirmation sent are done; keys appended meanwhile stay pending.
  std::vector<std::string> rest = SplitKeys(UpdatedSessionDataKeyString());
  for (const std::string& key : SplitKeys(keys)) {
    auto found = std::find(rest.begin(), rest.end(), key);
    if (found != rest.end()) rest.erase(found);
  }
  SetUpdatedSessionDataKeyString(JoinKeys(rest));
  if (!rest.empty()) {
    std::weak_ptr<TolGmSessionReporting> weak = self;
    CoroutineController::DoAfterFixedUpdate([weak] {
      if (auto s = weak.lock()) s->NotifyServerWithKeys();
    });
  }
}

}  // namespace TolmarGM
