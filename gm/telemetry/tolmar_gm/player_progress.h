#pragma once
/// One progress step: a name ("GameStart" or "L" and the level with at least three digits), how
/// many closed occurrences are summed into it, its whole seconds and its outcome status.
/// Stored and uploaded as record JSON {"stepName","stepCount","stepDuration","status"}.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/runtime.h"
#include "platform/serial/record_fields.h"

namespace TolmarGM {

/// One progress step with its running stopwatch (not stored). Needs a current runtime.
class PlayerProgress {
 public:
  std::string stepName;
  std::int32_t stepCount = 0;     ///< 0 while open, 1 when closed, summed afterwards
  std::int32_t stepDuration = 0;  ///< whole seconds
  std::int32_t status = 0;        ///< outcome code (1 = completed)

  /// Nothing set, stopwatch stopped (also for records read back from JSON).
  PlayerProgress();
  /// Step `name` with its stopwatch running from now.
  explicit PlayerProgress(std::string name);

  /// `stepName` immediately followed by `status` ("L0011", "GameStart1").
  std::string Key() const { return stepName + std::to_string(status); }
  /// Stops the stopwatch if it runs.
  void Pause();
  /// Starts the stopwatch if stopped; the elapsed time continues.
  void Resume();
  /// Adds the stopwatch's seconds (rounded, halves to even) to stepDuration and resets it,
  /// leaving it stopped.
  void SaveDuration();
  /// Closes the step: stepCount 1, status `targetStatus`, then SaveDuration.
  void Finalize(std::int32_t targetStatus);
  /// True while the stopwatch runs.
  bool IsRunning() const { return _stopwatch.IsRunning(); }

  TOL_RECORD(PlayerProgress, stepName, stepCount, stepDuration, status)

 private:
  Engine::Stopwatch _stopwatch;
};

/// The upload envelope: the closed steps in one list.
struct PlayerProgressCollection {
  std::vector<PlayerProgress> ProgressList;
  TOL_RECORD(PlayerProgressCollection, ProgressList)
};

/// An upload that the server has not accepted yet: its id (the same on every retry, so the
/// tracker stores it once) and its records, sent again unchanged before anything newer.
struct PendingProgressUpload {
  std::string uploadId;
  std::vector<PlayerProgress> ProgressList;
  TOL_RECORD(PendingProgressUpload, uploadId, ProgressList)
};

}  // namespace TolmarGM
