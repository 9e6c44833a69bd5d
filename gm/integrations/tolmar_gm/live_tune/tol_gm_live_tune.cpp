/*
 * Searches for a quality level from 1 to 10 at which the game runs near its target frame rate,
 * remembers it and reports it to the tracker. After the facade initializes, LoadConfig tries the
 * stored level, then the server's, and falls back to QuickTune. Refinement alternates
 * TakeSnapshot, which measures, with ApplyResult, which judges the measurement;
 * _waitingForApplyResult enforces that order. SetQualitySetting changes the level and ends the
 * search when it meets one already sampled. SetFinalQualitySetting then stores the result and
 * passes a report to the sender, which tries again after a rejected answer.
 */
#include "gm/integrations/tolmar_gm/live_tune/tol_gm_live_tune.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gm/core/tolmar_gm/exchange_policy.h"
#include "gm/core/tolmar_gm/tol_gm.h"
#include "gm/core/tolmar_gm/tol_gm_config.h"
#include "gm/core/tolmar_gm/tol_gm_helper.h"
#include "gm/core/tolmar_gm/tol_gm_prefs.h"
#include "gm/core/tolmar_gm/value_conversion.h"
#include "gm/foundation/tolmar_coroutine/coroutine_controller.h"
#include "gm/foundation/tolmar_utils/internet_connection_controller.h"
#include "gm/foundation/tolmar_utils/text.h"
#include "platform/core/runtime.h"
#include "platform/device/device.h"
#include "platform/input/screen.h"
#include "platform/net/http_client.h"

namespace TolmarGM {

using TolmarCoroutine::CoroutineController;
using TolmarUtils::JsonValue;

namespace {

constexpr int kMinQuality = 1;
constexpr int kMaxQuality = 10;
constexpr int kQuickTuneSamples = 30;
constexpr int kQuickTuneSampleRate = 15;
constexpr float kQuickTuneEnoughRatio = 0.75f;
constexpr int kWeakDeviceTargetFps = 30;

constexpr const char* kPerformanceEndpoint = "/performance";
constexpr const char* kDeviceModelField = "deviceModel";
constexpr const char* kDeviceOsField = "deviceOs";
constexpr const char* kQualitySettingField = "qualitySetting";
constexpr const char* kInitialFpsField = "initialFps";
constexpr const char* kFinalFpsField = "finalFps";

using TolmarUtils::Format;

std::string Text(float value) { return detail::FormatFloat(value); }

// The integer nearest to `value`, halves to the even neighbour (single precision).
int Nearest(float value) { return static_cast<int>(std::nearbyint(value)); }

int ClampQuality(int level) { return std::clamp(level, kMinQuality, kMaxQuality); }

Engine::Device* CurrentDevice() {
  Engine::Runtime* runtime = Engine::Runtime::CurrentOrNull();
  return runtime ? &runtime->GetService<Engine::Device>() : nullptr;
}

}  // namespace

const char* ToString(TolGmLiveTune::LiveTuneSource source) {
  switch (source) {
    case TolGmLiveTune::LiveTuneSource::None:
      return "None";
    case TolGmLiveTune::LiveTuneSource::Remote:
      return "Remote";
    case TolGmLiveTune::LiveTuneSource::Runtime:
      return "Runtime";
  }
  return "Unknown";
}

// The object must be owned by a shared_ptr before SendPendingReport runs, since that calls
// shared_from_this. The facade's callback holds only a weak pointer, so waiting for initialization
// does not keep the service alive.
std::shared_ptr<TolGmLiveTune> TolGmLiveTune::Create() {
  struct Made : TolGmLiveTune {};
  std::shared_ptr<TolGmLiveTune> tune = std::make_shared<Made>();
  std::weak_ptr<TolGmLiveTune> weak = tune;
  TolGm::DoAfterInitialized([weak] {
    if (const auto alive = weak.lock()) alive->OnGmInitialized();
  });
  // A report an earlier run made and the tracker never accepted goes once the handshake is done.
  if (std::optional<PerformanceReport> stored = ReadStoredReport()) {
    tune->_pendingReport = std::make_shared<PerformanceReport>(*stored);
    tune->SendPendingReport();
  }
  return tune;
}

// Reads a report stored as quality, initial FPS, final FPS and request id. For instance,
// "5,24,58,abc" gives four parts: 5, 24 and 58 fill the numbers and abc becomes the id.
std::optional<TolGmLiveTune::PerformanceReport> TolGmLiveTune::ReadStoredReport() {
  if (!TolGmPrefs::HasKey(PendingPerformanceReportKey)) return std::nullopt;
  const std::string text = TolGmPrefs::GetString(PendingPerformanceReportKey);
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(',', start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  PerformanceReport report;
  // Part i goes into fields[i], so this order must match the order ReportPerformance writes.
  int* fields[] = {&report.qualitySetting, &report.initialFps, &report.finalFps};
  bool readable = parts.size() == 3 || (parts.size() == 4 && !parts[3].empty());
  for (std::size_t i = 0; readable && i < std::size(fields); ++i) {
    const std::optional<int> value = detail::ParseInt32(parts[i]);
    readable = value.has_value();
    if (readable) *fields[i] = *value;
  }
  if (!readable) {
    TolmarLog::TolLog("TolGmLiveTune", TolmarLog::DebugLevels::Debug)
        .Error("Stored performance report can NOT be read, dropped: " + text);
    TolGmPrefs::DeleteKey(PendingPerformanceReportKey);
    return std::nullopt;
  }
  if (parts.size() == 4) {
    report.requestId = parts[3];
  } else {
    // Stored without a request id: it gets one now, stored with it for every later attempt.
    report.requestId = TolGmHelper::NewRequestId();
    TolGmPrefs::SetString(PendingPerformanceReportKey, text + "," + report.requestId);
  }
  return report;
}

bool TolGmLiveTune::IsLiveTuneEnabled() {
  // -1 means the preference has not been read yet. A missing key counts as enabled and is cached
  // as 1 without being written; either way the game settings must also allow tuning.
  if (_isLiveTuneEnabled == -1) {
    if (!TolGmPrefs::HasKey(LiveTuneEnabledKey)) {
      _isLiveTuneEnabled = 1;
      return _isLiveTuneEnabledFromGameSettings;
    }
    _isLiveTuneEnabled = TolGmPrefs::GetInt(LiveTuneEnabledKey);
  }
  return _isLiveTuneEnabled == 1 && _isLiveTuneEnabledFromGameSettings;
}

void TolGmLiveTune::SetIsLiveTuneEnabled(bool enabled) {
  _isLiveTuneEnabled = enabled ? 1 : 0;
  TolGmPrefs::SetInt(LiveTuneEnabledKey, _isLiveTuneEnabled);
}

void TolGmLiveTune::OnGmInitialized() {
  // Read first, because IsLiveTuneEnabled combines it with the stored preference.
  _isLiveTuneEnabledFromGameSettings = TolGm::GameSettings().LiveTuneEnabled();
  if (!IsLiveTuneEnabled()) return;
  const Engine::Screen& screen = Engine::Screen::Current();
  _initialWidth = screen.Width();
  _initialHeight = screen.Height();
  _source = LiveTuneSource::None;
  std::weak_ptr<TolGmLiveTune> weak = weak_from_this();
  CoroutineController::DoAfterFixedUpdate([weak] {
    if (const auto alive = weak.lock()) alive->LoadConfig();
  });
}

void TolGmLiveTune::LoadConfig() {
  _isConfigApplied = ApplyLocalConfig();
  if (_isConfigApplied) return;
  if (!TolmarUtils::InternetConnectionController::HasConnection()) {
    QuickTune();
    return;
  }
  std::weak_ptr<TolGmLiveTune> weak = weak_from_this();
  TolGm::DoAfterInitialized(TolGm::InitializedAction([weak](const JsonValue& parameters, Models::TolGmGameSettings&) {
    const auto alive = weak.lock();
    if (!alive) return;
    alive->_isConfigApplied = alive->ApplyRemoteConfig(parameters);
    if (!alive->_isConfigApplied) alive->QuickTune();
  }));
}

bool TolGmLiveTune::ApplyLocalConfig() {
  const int stored = TolGmPrefs::GetInt(QualitySettingKey, -1);
  // A negative value, including the -1 used for a missing key, means that no level was stored. A
  // stored level marks tuning as complete, so neither QuickTune nor ApplyResult changes it
  // afterwards.
  if (stored < 0) return false;
  IsTuningCompleted = true;
  _receivedQualitySetting = stored;
  Log.Debug("Local Config will be applied. QualitySetting: " + std::to_string(stored));
  return ApplyConfig(stored);
}

bool TolGmLiveTune::ApplyRemoteConfig(const JsonValue& parameters) {
  const JsonValue* value = parameters.Find(QualitySettingKey);
  if (value == nullptr) {
    Log.Debug("Server did NOT return any QualitySetting");
    return false;
  }
  const std::optional<std::int32_t> level = detail::ParseInt32(value->ToText());
  if (!level) {
    Log.Error("Server returned MALFORMED QualitySetting");
    return false;
  }
  _source = LiveTuneSource::Remote;
  _receivedQualitySetting = *level;
  Log.Debug("Received QualitySetting from Server. QualitySetting: " + std::to_string(*level));
  return ApplyConfig(*level);
}

bool TolGmLiveTune::ApplyConfig(int qualitySetting) {
  Log.Info("Config will be applied. QualitySetting: " + std::to_string(qualitySetting));
  SetQualitySetting(qualitySetting);
  // True means that a level was found, even if SetQualitySetting clamps it, so LoadConfig does not
  // go on to the next source.
  return true;
}

bool TolGmLiveTune::CanBeTuned() {
  if (!IsLiveTuneEnabled()) {
    Log.Debug("LiveTune is DISABLED");
    return false;
  }
  if (IsTuningCompleted) {
    Log.Debug("Tuning is already completed");
    return false;
  }
  // A measurement is waiting for ApplyResult; another one now would shift the FPS history before
  // it has been judged.
  if (_waitingForApplyResult) {
    Log.Warning("There is unapplied results. Snapshot will NOT be taken");
    return false;
  }
  return true;
}

void TolGmLiveTune::QuickTune() {
  if (!CanBeTuned()) return;
  Log.Debug("QuickTune is started. Taking sample");
  std::weak_ptr<TolGmLiveTune> weak = weak_from_this();
  // 30 samples at 15 per second take about two seconds of real time, and the service may be gone
  // by then, hence the weak pointer.
  _fpsSampler.TakeSample(kQuickTuneSamples, kQuickTuneSampleRate, [weak](float average) {
    const auto self = weak.lock();
    if (!self) return;
    self->RecordSample(self->_currentQualitySetting, average);
    // With a target of 60, 46 FPS gives about 0.77 and the level stays; 45 gives exactly 0.75,
    // which is not above the limit, so tuning goes on.
    if (average / static_cast<float>(self->_targetFps) > kQuickTuneEnoughRatio) {
      self->Log.Debug("Average FPS: " + Text(average) + ", No need to QuickTune!");
      return;
    }
    self->_initialFps = static_cast<int>(average);
    // Maps 0 to target FPS linearly onto levels 1 to 10. With 24 FPS of 60, 24 * 9 / 60 + 1 = 4.6,
    // which rounds to 5.
    const int level = ClampQuality(Nearest(average * 9 / static_cast<float>(self->_targetFps) + 1));
    self->Log.Debug("QuickTune is finished. Average FPS: " + Text(average) +
                    ", QualitySetting: " + std::to_string(level));
    self->SetQualitySetting(level);
  });
}

void TolGmLiveTune::TakeSnapshot(int duration) {
  if (!CanBeTuned()) return;
  Log.Debug("Taking Snapshot");
  std::weak_ptr<TolGmLiveTune> weak = weak_from_this();
  _fpsSampler.TakeSample(duration * SampleRate, SampleRate, [weak](float average) {
    const auto self = weak.lock();
    if (!self) return;
    self->Log.Debug("## Average FPS: " + Text(average));
    self->RecordSample(self->_currentQualitySetting, average);
    // min() is the smallest positive normal float, so this asks whether no positive FPS was
    // recorded before. An initial FPS that QuickTune already set is kept.
    if (self->_fpsOnlastSnapshot < std::numeric_limits<float>::min() && self->_initialFps == -1) {
      self->_initialFps = static_cast<int>(average);
      self->Log.Debug("Initial FPS: " + std::to_string(self->_initialFps));
    }
    self->_waitingForApplyResult = true;
    // The old last value must move to previous before the new average overwrites it.
    self->_fpsOnPreviousSnapshot = self->_fpsOnlastSnapshot;
    self->_fpsOnlastSnapshot = average;
  });
}

void TolGmLiveTune::RecordSample(int qualitySetting, float averageFps) {
  if (HasSample(qualitySetting)) {
    Log.Warning("Sample is ALREADY recorded");
    return;
  }
  _previousSamples.emplace_back(qualitySetting, averageFps);
}

bool TolGmLiveTune::HasSample(int qualitySetting) const {
  return std::any_of(_previousSamples.begin(), _previousSamples.end(),
                     [qualitySetting](const auto& sample) { return sample.first == qualitySetting; });
}

void TolGmLiveTune::ApplyResult() {
  if (IsTuningCompleted) {
    Log.Debug("Tuning is already completed");
    return;
  }
  if (!_waitingForApplyResult) {
    Log.Debug("No Snapshot to Apply");
    return;
  }
  // Under a config the first snapshot is only a baseline: a negative previous FPS means there is
  // nothing to compare with. Clearing the flag lets the next TakeSnapshot run.
  if (_isConfigApplied && _fpsOnPreviousSnapshot < 0) {
    Log.Debug("Config applied but previous snapshot is NOT available. Wait for next capture.");
    _waitingForApplyResult = false;
    return;
  }
  _waitingForApplyResult = false;
  const float last = _fpsOnlastSnapshot;
  const float prev = _fpsOnPreviousSnapshot;
  const int cur = _currentQualitySetting;
  const int old = _previousQualitySetting;

  const auto limit = static_cast<float>(_minInitialFpsLimit);
  // Lowers the goal to 30 FPS for a slow device, which changes the ratios below. With a limit of
  // 15, say, 28 FPS qualifies at level 5 but not at level 6.
  if (last <= limit || (cur <= 5 && last <= 2 * limit)) _targetFps = kWeakDeviceTargetFps;
  const auto target = static_cast<float>(_targetFps);
  // Both values are fractions of the target: going from 30 to 48 FPS at a target of 60 gives ratio
  // 0.8 and gain 0.3.
  const float ratio = last / target;
  const float gain = (last - prev) / target;
  Log.Debug(
      Format("FpsToTarget: {0},\nIncreaseInLastTry: {1},\nFpsOnPreviousSnapshot: {2},\nCurrentQualitySetting: {3}",
             {Text(ratio), Text(gain), Text(prev), std::to_string(cur)}));

  if (ratio > 0.9f) {
    // A jump this large suggests that the level dropped further than needed. From 30 to 60 FPS at
    // a target of 60, ratio is 1 and gain 0.5, so the search moves halfway back: old level 10 and
    // current level 4 give 7.
    if (static_cast<double>(ratio) > 0.95 && static_cast<double>(gain) > 0.3 && prev >= 0) {
      Log.Debug("Target FPS is reached. But There was too big difference try higher value");
      const int middle = Nearest(static_cast<float>(old + cur) * 0.5f);
      // Halves round to even, so neighbours can yield the current level: 5 and 4 give 4.5, which
      // becomes 4. One step up keeps the search moving.
      SetQualitySetting(middle == cur ? cur + 1 : middle);
      return;
    }
    Log.Debug("Target FPS is reached");
    SetFinalQualitySetting(cur);
    return;
  }
  // A change under 5% of the target, such as 40 to 42 FPS of 60, is taken as no effect, so the
  // search stops at this level.
  if (std::abs(gain) < 0.05f) {
    Log.Debug("Nothing changed on last try, stay! targetFrameRate:" + Text(last));
    SetFinalQualitySetting(cur);
    return;
  }
  // A loss above 20% of the target, such as 50 to 35 FPS of 60, tries the midpoint of the old and
  // current levels, or one below current when rounding lands on it.
  if (gain < -0.2f) {
    Log.Debug("Gone too bad, try lower value");
    const int middle = Nearest(static_cast<float>(old + cur) * 0.5f);
    SetQualitySetting(middle == cur ? cur - 1 : middle);
    return;
  }
  if (gain < -0.05f) {
    Log.Debug("Gone a little bad, go back and stay");
    SetQualitySetting(old);
    // Returning to a level already sampled makes SetQualitySetting finish the tuning itself; this
    // covers the other case without reporting twice.
    if (!IsTuningCompleted) SetFinalQualitySetting(_currentQualitySetting);
    return;
  }
  Log.Debug("Got better");
  const int candidate = ClampQuality(Nearest(last * 9 / target + 1));
  // Improving but not above 90% of the target, so a lower level is requested. At 48 FPS of 60 the
  // formula gives 8: from level 9 that is taken, while from level 6 it is not lower, so 5 is
  // requested.
  SetQualitySetting(candidate < cur ? candidate : cur - 1);
}

void TolGmLiveTune::SetQualitySetting(int qualitySetting) {
  int level = ClampQuality(qualitySetting);
  // Applied again although unchanged, because _targetFps may have been lowered since; the previous
  // level is left as it was.
  if (level == _currentQualitySetting) {
    ApplyQualitySetting(_currentQualitySetting);
    return;
  }
  // Going back to a sampled level would repeat the search. With 40 FPS at level 8 and 55 at level
  // 4, asking for 8 picks 4; equal averages keep the earlier sample.
  const bool inLoop = HasSample(level);
  if (inLoop) {
    Log.Debug("We are in a loop, choose best sample and continue");
    std::pair<int, float> best{0, 0.0f};
    for (const auto& sample : _previousSamples)
      if (sample.second > best.second) best = sample;
    Log.Debug("## BEST SAMPLE: QualitySetting: " + std::to_string(best.first) + ", FPS: " + Text(best.second));
    level = best.first;
    // SetFinalQualitySetting takes its best FPS from this field, so it must match the chosen
    // sample.
    _fpsOnlastSnapshot = best.second;
  }
  Log.Debug("Set QualitySetting: " + std::to_string(level));
  _previousQualitySetting = _currentQualitySetting;
  _currentQualitySetting = level;
  ApplyQualitySetting(level);
  // Comes after ApplyQualitySetting, which sets the target frame rate to _targetFps; finalizing
  // then replaces it with the FPS reached.
  if (inLoop) SetFinalQualitySetting(level);
}

void TolGmLiveTune::ApplyQualitySetting(int qualitySetting) {
  if (Engine::Device* device = CurrentDevice()) {
    device->SetTargetFrameRate(_targetFps);
    device->SetVSyncCount(0);
  }
  QualitySettingsApplied.Invoke(qualitySetting);
}

void TolGmLiveTune::SetFinalQualitySetting(int qualitySetting) {
  IsTuningCompleted = true;
  Log.Info("Best value for Quality Setting is: " + std::to_string(qualitySetting) +
           ", best FPS available: " + Text(_fpsOnlastSnapshot));
  TolGmPrefs::SetInt(QualitySettingKey, qualitySetting);
  const int bestFps = static_cast<int>(_fpsOnlastSnapshot);
  if (Engine::Device* device = CurrentDevice()) device->SetTargetFrameRate(bestFps);
  // The source keeps its value only when the result equals the level received earlier.
  if (_receivedQualitySetting != qualitySetting) _source = LiveTuneSource::Runtime;
  ReportPerformance(qualitySetting, _initialFps, bestFps);
  TuningCompleted.Invoke(qualitySetting, bestFps, _source);
}

void TolGmLiveTune::ReportPerformance(int qualitySetting, int initialFps, int finalFps) {
  // A new object for each report: the sending routine compares pointers to tell whether its report
  // is still the current one.
  _pendingReport = std::make_shared<PerformanceReport>(
      PerformanceReport{qualitySetting, initialFps, finalFps, TolGmHelper::NewRequestId()});
  // Kept in the store with its request id until the tracker accepts it, so a restart neither
  // loses it nor counts it twice.
  TolGmPrefs::SetString(PendingPerformanceReportKey, std::to_string(qualitySetting) + "," + std::to_string(initialFps) +
                                                         "," + std::to_string(finalFps) + "," +
                                                         _pendingReport->requestId);
  SendPendingReport();
}

void TolGmLiveTune::SendPendingReport() {
  if (!_pendingReport) return;
  if (!TolGm::IsInitialized()) {
    // Made before the handshake (or restored from the store): sent once it succeeds, however
    // many attempts that takes.
    if (_waitingForHandshake) return;
    // Keeps at most one queued callback, however many calls arrive before the handshake.
    _waitingForHandshake = true;
    std::weak_ptr<TolGmLiveTune> weak = shared_from_this();
    TolGm::DoAfterInitialized([weak] {
      if (const auto alive = weak.lock()) {
        alive->_waitingForHandshake = false;
        alive->SendPendingReport();
      }
    });
    return;
  }
  CoroutineController::StartCoroutine(ReportPerformanceRoutine(shared_from_this(), _pendingReport));
}

// Both pointers are taken by value, so the coroutine frame owns the service and the report while
// the request is under way.
Engine::Routine TolGmLiveTune::ReportPerformanceRoutine(std::shared_ptr<TolGmLiveTune> self,
                                                        std::shared_ptr<PerformanceReport> report) {
  if (!TolGm::IsInitialized()) {
    self->Log.Error("TolGm is NOT Initialized yet!");
    co_return;
  }
  TolGmConfig* config = TolGm::Config();
  self->Log.Debug(Format(
      "PerformanceReport:\nplayerId:{0}\ngameId: {1}\nqualitySetting: {2}\ninitialFps: {3}\nfinalFps: {4}",
      {std::to_string(TolGm::PlayerId()), std::to_string(config->GameId()), std::to_string(report->qualitySetting),
       std::to_string(report->initialFps), std::to_string(report->finalFps)}));
  Engine::WebForm form = TolGm::CreateRequest();
  form.AddField(kDeviceModelField, config->DeviceModel());
  form.AddField(kDeviceOsField, config->DeviceOs());
  form.AddField(kQualitySettingField, std::to_string(report->qualitySetting));
  form.AddField(kInitialFpsField, std::to_string(report->initialFps));
  form.AddField(kFinalFpsField, std::to_string(report->finalFps));
  const std::shared_ptr<Engine::WebRequest> request =
      PostToTracker(kPerformanceEndpoint, std::move(form), report->requestId, ExchangePolicy::Performance);
  const std::shared_ptr<Engine::AsyncOperation> answer = request;
  co_yield answer;

  bool accepted = false;
  if (request->Status() != 200) {
    self->Log.Error(Format("Performance report REJECTED! responseCode: {0} errorCode: {1}",
                           {std::to_string(request->Status()), request->Body()}));
  } else {
    TolmarUtils::JsonValue result;
    accepted = TolGmHelper::GetServerResult(request->Body(), result);
    if (accepted) self->Log.Info("Performance report is sent!");
  }
  // The field and the stored text now belong to the newer report, so this answer must neither
  // clear them nor schedule a retry.
  if (self->_pendingReport != report) co_return;  // a newer report took its place
  if (accepted) {
    self->_pendingReport.reset();
    TolGmPrefs::DeleteKey(PendingPerformanceReportKey);
    co_return;
  }
  // Not accepted: the same report goes again after a pause, under one key.
  std::weak_ptr<TolGmLiveTune> weak = self;
  // The weak pointer lets the service go during the pause, and the override leaves one retry timer
  // under the key even when several sends fail.
  CoroutineController::DoAfterGivenTime(
      PerformanceRetrySeconds,
      [weak] {
        if (const auto alive = weak.lock()) alive->SendPendingReport();
      },
      std::string(RetryPerformanceReportKey), /*overrideIfExists=*/true);
}

}  // namespace TolmarGM
