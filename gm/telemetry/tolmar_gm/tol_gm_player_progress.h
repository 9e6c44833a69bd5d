#pragma once
/// Time spent on named progress steps (the first session before any level, then each level),
/// closed with an outcome status, summed per name and status, and uploaded with
/// "/updatePlayerProgress".
///
/// Closed steps wait in "gmPlayerProgress" until an upload of them is accepted (HTTP 200 and
/// "ServerReturnCode" 0; anything else is retried after 10 seconds). An upload is frozen when it
/// is first sent: its records and an upload id are stored in "gmProgressPendingUpload", and
/// until the server accepts it, that same upload (same records, same id) is what is sent, so a
/// lost answer cannot count its steps twice; steps closed meanwhile go in the next upload. In
/// persistent mode the open steps are stored at every pause, so their time survives a restart.
/// Retry policy: TelemetryPolicy.
///
/// One instance per runtime, created by the TolGm facade; main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gm/foundation/tolmar_log/tol_log.h"
#include "gm/foundation/tolmar_utils/serializable_dictionary/serializable_dictionary.h"
#include "gm/telemetry/tolmar_gm/player_progress.h"
#include "platform/core/event.h"
#include "platform/core/routine.h"

namespace TolmarGM {

/// Player progress tracking. Main thread only.
class TolGmPlayerProgress : public std::enable_shared_from_this<TolGmPlayerProgress> {
 public:
  /// Steps by name (open) or by Key (closed).
  using ProgressDictionary = TolmarUtils::SerializableDictionary::SerializableDictionary<std::string, PlayerProgress>;

  static constexpr const char* PlayerProgressKey = "gmPlayerProgress";
  static constexpr const char* NonFinalizedPlayerProgressKey = "gmNonFinalizedPlayerProgress";
  /// The upload sent and not yet accepted (its id and records).
  static constexpr const char* PendingUploadKey = "gmProgressPendingUpload";
  static constexpr const char* RetryCoroutineKey = "gmRetrySendProgress";
  static constexpr const char* SendCoroutineKey = "gmSendProgress";
  static constexpr const char* GameStartKey = "gmProgressGameStart";
  static constexpr const char* ProgressLevel = "gmProgressLevel";
  /// Name of the first-session step.
  static constexpr const char* GameStartStepName = "GameStart";

  /// Creates the service (constructor steps) in persistent mode or not; owned by the facade.
  static std::shared_ptr<TolGmPlayerProgress> Create(bool persistent);
  ~TolGmPlayerProgress();
  TolGmPlayerProgress(const TolGmPlayerProgress&) = delete;
  TolGmPlayerProgress& operator=(const TolGmPlayerProgress&) = delete;

  /// Opens the step of the stored level.
  void StartProgress();
  /// Opens the step of `level` (1 or more); the first call closes "GameStart".
  void StartProgress(int level);
  void PauseProgress();
  void PauseProgress(int level);
  void ResumeProgress();
  void ResumeProgress(int level);
  /// Closes the stored level's step with `status` (1 = completed moves the stored level on).
  void StopProgress(int status);
  void StopProgress(int level, int status);

  /// "L" and `level` with at least three digits ("L007", "L1000").
  static std::string LevelStepName(int level);

  /// Views for hosts and tests.
  const ProgressDictionary& NonFinalizedProgress() const { return _nonFinalizedProgressDictionary; }
  const ProgressDictionary& FinalizedProgress() const { return _finalizedPlayerProgressDictionary; }
  const std::vector<PlayerProgress>& WaitingToBeSent() const { return _waitingToBeSentProgressList; }
  const std::optional<PendingProgressUpload>& PendingUpload() const { return _pendingUpload; }
  bool IsTrackProgressActive() const { return _isTrackProgressActive; }
  bool IsPersistent() const { return _isPersistent; }
  /// The stored level the level-less operations use (starts at 1).
  static int StoredLevel();

 private:
  struct Token {};

 public:
  TolGmPlayerProgress(Token, bool persistent);

 private:
  void Construct();
  bool CheckLevel(int level) const;
  void StartProgressByName(const std::string& name);
  PlayerProgress* GetNonFinalizedProgress(const std::string& name);
  void PauseProgressByName(const std::string& name);
  void ResumeProgressByName(const std::string& name);
  void StopProgressByName(const std::string& name, int status);
  void AddFinalized(ProgressDictionary& dictionary, const PlayerProgress& progress) const;
  void SendOne(const PlayerProgress& progress);
  /// Stores a closed step with the others (or with those waiting for the running upload);
  /// true when an upload is to start now.
  bool AddClosed(const PlayerProgress& progress);
  /// Closes the open step `name` with `status` inside the caller's store transaction; true
  /// when an upload is to start once that is committed.
  bool CloseStep(const std::string& name, int status);
  void SendAll();
  Engine::Routine SendProgressRoutine(std::shared_ptr<TolGmPlayerProgress> self);
  void MergeWaiting();
  void OnPauseAll(bool pause);
  void StoreFinalized();
  void StoreNonFinalized();
  void StorePending();
  void ForgetStoredOpenStep(const std::string& name);
  void DeleteStoredProgress();

  static bool GameStartTracked();

  TolmarLog::TolLog Log{"TolGm", TolmarLog::DebugLevels::Debug};
  ProgressDictionary _nonFinalizedProgressDictionary;
  ProgressDictionary _finalizedPlayerProgressDictionary;
  std::vector<PlayerProgress> _waitingToBeSentProgressList;
  std::optional<PendingProgressUpload> _pendingUpload;
  bool _isTrackProgressActive = false;
  bool _isPersistent = false;
  bool _sendAfterInitializedArranged = false;
  Engine::EventToken _pauseToken = 0;
  Engine::EventToken _focusToken = 0;
};

}  // namespace TolmarGM
