#pragma once
/// Live quality tuning: chooses a graphics quality level from 1 (lowest) to 10 (highest) so
/// that the game runs near a target frame rate, and announces each applied level with
/// QualitySettingsApplied (the GM controller turns it into a screen resolution).
///
/// At start, once the library is initialized, the level comes from the first source that has
/// one: the level stored by an earlier finished tuning ("qualitySetting"), the level in the
/// handshake's answer, or a two-second quick measurement. Beyond that a game may tune step by
/// step (TakeSnapshot, then ApplyResult, until IsTuningCompleted); the last step stores the
/// level, sets the target frame rate and reports the outcome to the tracker ("/performance").
/// A report the tracker does not accept stays pending and is sent again every 10 s of real time
/// until it is accepted.
///
/// Frame rates are measured on the runtime's frame clock (virtual in headless runs).

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "gm/foundation/tolmar_log/tol_log.h"
#include "gm/foundation/tolmar_utils/json_value.h"
#include "gm/integrations/tolmar_gm/live_tune/tol_gm_fps_sampler.h"
#include "platform/core/event.h"
#include "platform/core/routine.h"

namespace TolmarGM {

/// The live-tuning service (TolGm::LiveTune()). Main thread only.
class TolGmLiveTune : public std::enable_shared_from_this<TolGmLiveTune> {
 public:
  /// Origin of the final level.
  enum class LiveTuneSource : int {
    None = 0,     ///< not decided
    Remote = 1,   ///< the level came from the server
    Runtime = 2,  ///< the final level differs from the one last received (store or server)
  };

  /// Samples per second of a snapshot.
  static constexpr int SampleRate = 10;
  /// Preference key of the final level, and the handshake answer's member.
  static constexpr const char* QualitySettingKey = "qualitySetting";
  /// Preference key of the user's switch (int 0/1; absent means on).
  static constexpr const char* LiveTuneEnabledKey = "LiveTuneEnabled";
  /// Routine key of the delayed retry of a performance report the tracker did not accept.
  static constexpr const char* RetryPerformanceReportKey = "gmRetryPerformanceReport";
  /// Seconds of real time before such a retry.
  static constexpr float PerformanceRetrySeconds = 10;
  /// Preference key of the performance report not yet accepted
  /// ("level,initialFps,finalFps,requestId"; one written without its request id gets one).
  static constexpr const char* PendingPerformanceReportKey = "gmPendingPerformanceReport";

  /// A service waiting for the library's initialization (the facade's factory uses this).
  static std::shared_ptr<TolGmLiveTune> Create();
  virtual ~TolGmLiveTune() = default;

  /// Raised with each level applied.
  Engine::Event<int> QualitySettingsApplied;
  /// Raised once a final level is set: level, best frame rate (truncated), source.
  Engine::Event<int, int, LiveTuneSource> TuningCompleted;
  /// The tuning has reached its final level (or a stored level was applied).
  bool IsTuningCompleted = false;

  /// The user's switch together with the game settings' LiveTuneEnabled.
  bool IsLiveTuneEnabled();
  /// Stores the user's switch.
  void SetIsLiveTuneEnabled(bool enabled);

  /// Two seconds of sampling that map the frame rate straight to a level (or keep it when the
  /// device is fast enough).
  void QuickTune();
  /// Samples `duration` seconds of real time; the result waits for ApplyResult.
  void TakeSnapshot(int duration);
  /// Moves the level by the last snapshot, or finalizes.
  void ApplyResult();
  /// Starts the "/performance" report: kept in the store and retried until the tracker accepts
  /// it; made before the handshake, it goes once the handshake succeeds.
  void ReportPerformance(int qualitySetting, int initialFps, int finalFps);

  /// Display size when tuning started.
  int InitialWidth() const { return _initialWidth; }
  int InitialHeight() const { return _initialHeight; }
  /// Level now applied, and the one before the last change.
  int CurrentQualitySetting() const { return _currentQualitySetting; }
  int PreviousQualitySetting() const { return _previousQualitySetting; }
  /// Target frame rate (60, or 30 once the device proved weak).
  int TargetFps() const { return _targetFps; }
  /// First measured frame rate (truncated); -1 before.
  int InitialFps() const { return _initialFps; }
  LiveTuneSource Source() const { return _source; }
  /// True while a report waits for the tracker's acceptance.
  bool IsPerformanceReportPending() const { return _pendingReport != nullptr; }

  /// The service's logger ("TolGmLiveTune", level Debug).
  TolmarLog::TolLog Log{"TolGmLiveTune", TolmarLog::DebugLevels::Debug};

 protected:
  TolGmLiveTune() = default;
  /// Clamps to 1..10 and applies the level (finalizing when the tuning came back to a level it
  /// measured before).
  virtual void SetQualitySetting(int qualitySetting);

 private:
  struct PerformanceReport {
    int qualitySetting = 0;
    int initialFps = 0;
    int finalFps = 0;
    std::string requestId;  ///< the same on every retry of the report
  };

  void OnGmInitialized();
  void LoadConfig();
  bool ApplyLocalConfig();
  bool ApplyRemoteConfig(const TolmarUtils::JsonValue& parameters);
  bool ApplyConfig(int qualitySetting);
  bool CanBeTuned();
  void RecordSample(int qualitySetting, float averageFps);
  bool HasSample(int qualitySetting) const;
  void ApplyQualitySetting(int qualitySetting);
  void SetFinalQualitySetting(int qualitySetting);
  void SendPendingReport();
  static std::optional<PerformanceReport> ReadStoredReport();
  static Engine::Routine ReportPerformanceRoutine(std::shared_ptr<TolGmLiveTune> self,
                                                  std::shared_ptr<PerformanceReport> report);

  int _isLiveTuneEnabled = -1;
  bool _isLiveTuneEnabledFromGameSettings = false;
  LiveTuneSource _source = LiveTuneSource::None;
  int _receivedQualitySetting = 0;
  int _targetFps = 60;
  std::vector<std::pair<int, float>> _previousSamples;  // level -> average fps, in insertion order
  TolGmFpsSampler _fpsSampler;
  int _initialWidth = 0;
  int _initialHeight = 0;
  int _initialFps = -1;
  float _fpsOnPreviousSnapshot = -1;
  float _fpsOnlastSnapshot = -1;
  bool _waitingForApplyResult = false;
  bool _isConfigApplied = false;
  int _previousQualitySetting = 10;
  int _currentQualitySetting = 10;
  const int _minInitialFpsLimit = 20;
  std::shared_ptr<PerformanceReport> _pendingReport;
  bool _waitingForHandshake = false;  // a send waits for the handshake's success
};

/// The source's name ("None", "Remote", "Runtime").
const char* ToString(TolGmLiveTune::LiveTuneSource source);

}  // namespace TolmarGM
