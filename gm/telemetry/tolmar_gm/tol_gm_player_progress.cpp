/*
 * Times named steps of play and uploads the closed ones until the tracker accepts them. An open
 * step moves by CloseStep into a dictionary of sums, which SendAll freezes into one pending upload
 * with its own id and hands to SendProgressRoutine. Steps closed while that routine runs wait in a
 * list and are merged back when the answer comes. The closed steps and the pending upload are
 * mirrored in the preference store, so a restart resumes from them. Open steps are stored only in
 * persistent mode, at each pause. Instances come from Create, because Construct needs a shared
 * owner.
 */
#include "gm/telemetry/tolmar_gm/tol_gm_player_progress.h"

#include <cstdio>

#include "gm/core/tolmar_gm/exchange_policy.h"
#include "gm/core/tolmar_gm/tol_gm.h"
#include "gm/core/tolmar_gm/tol_gm_controller_relay.h"
#include "gm/core/tolmar_gm/tol_gm_helper.h"
#include "gm/core/tolmar_gm/tol_gm_prefs.h"
#include "gm/foundation/tolmar_coroutine/coroutine_controller.h"
#include "gm/telemetry/tolmar_gm/telemetry_detail.h"
#include "gm/telemetry/tolmar_gm/telemetry_policy.h"
#include "platform/net/http_client.h"
#include "platform/serial/record_json.h"

namespace TolmarGM {
namespace {

using TolmarCoroutine::CoroutineController;
namespace Json = Engine::JsonUtility;

constexpr std::string_view kUpdatePlayerProgressEndpoint = "/updatePlayerProgress";
constexpr const char* kPlayerIdField = "playerId";
constexpr const char* kProgressField = "progress";
constexpr const char* kUploadIdField = "uploadId";
// The list's member name as it stands in the envelope's JSON; the sender cuts it out of the
// payload.
constexpr std::string_view kProgressListMember = "\"ProgressList\":";

constexpr const char* kLevelTooLow = "Level can NOT be lower than 1!";
constexpr const char* kProgressStarted = "Progress Started: ";
constexpr const char* kAlreadyTracked = "is ALREADY being tracked!";
constexpr const char* kSameProgress = "Same progress with key: ";
constexpr const char* kDoesNotExistStart = "Player progress with key ";
constexpr const char* kDoesNotExistEnd = " does NOT exist!";
constexpr const char* kGetPrefix = "GetNonFinalizedProgress";
constexpr const char* kPausePrefix = "PauseProgress";
constexpr const char* kResumePrefix = "ResumeProgress";
constexpr const char* kStopPrefix = "StopProgress";
constexpr const char* kProgressStopped = "Progress Stopped.Name:{0} Status:{1}";
constexpr const char* kCollectionEmpty = "PlayerProgressCollection is EMPTY";
constexpr const char* kSendPrefix = "SendProgress";
constexpr const char* kNotInitialized = "TolGm is NOT Initialized yet!";
constexpr const char* kDisabled = "Player Progress is disabled in GM. Please enable it.";
constexpr const char* kSending = "Sending UpdatePlayerProgress request";
constexpr const char* kRejected = "UpdatePlayerProgress REJECTED! responseCode: {0} errorCode: {1}";
constexpr const char* kAddingWaitingStart = "Adding Waiting Progress: ";
constexpr const char* kAddingWaitingEnd = " to Finalized Dictionary";
constexpr const char* kStoredUnreadable = "Stored progress can NOT be read: ";

// Reads a stored record; nothing (logged) when the text does not read.
template <class T>
std::optional<T> ReadStored(const char* key, const TolmarLog::TolLog& log) {
  // An absent key is the normal first-run case and is not logged; only text that fails to parse
  // is.
  if (!TolGmPrefs::HasKey(key)) return std::nullopt;
  try {
    return Json::FromJson<T>(TolGmPrefs::GetString(key));
  } catch (const Engine::JsonError& error) {
    log.Error(kStoredUnreadable + std::string(key) + ": " + error.what());
    return std::nullopt;
  }
}

}  // namespace

std::shared_ptr<TolGmPlayerProgress> TolGmPlayerProgress::Create(bool persistent) {
  auto service = std::make_shared<TolGmPlayerProgress>(Token{}, persistent);
  // This runs after make_shared because weak_from_this and shared_from_this have no owner to refer
  // to inside the constructor.
  service->Construct();
  return service;
}

TolGmPlayerProgress::TolGmPlayerProgress(Token, bool persistent) : _isPersistent(persistent) {}

TolGmPlayerProgress::~TolGmPlayerProgress() {
  TolGmControllerRelay::PauseStateChanged().Remove(_pauseToken);
  TolGmControllerRelay::FocusStateChanged().Remove(_focusToken);
}

void TolGmPlayerProgress::Construct() {
  // The handlers below hold a weak pointer, so neither the relay nor the initialization queue
  // keeps the service alive.
  std::weak_ptr<TolGmPlayerProgress> weak = weak_from_this();
  // First, so the switch is set before any send deferred to the handshake runs.
  TolGm::DoAfterInitialized([weak](const TolmarUtils::JsonValue&, Models::TolGmGameSettings& settings) {
    if (auto self = weak.lock()) self->_isTrackProgressActive = settings.TrackProgress();
  });
  _pauseToken = TolGmControllerRelay::PauseStateChanged().Add([weak](bool paused) {
    if (auto self = weak.lock()) self->OnPauseAll(paused);
  });
  // Losing focus counts as a pause, hence the negation. A pause and a focus loss may both arrive:
  // the second finds the stopwatches stopped and adds no time.
  _focusToken = TolGmControllerRelay::FocusStateChanged().Add([weak](bool focused) {
    if (auto self = weak.lock()) self->OnPauseAll(!focused);
  });
  // "GameStart" is opened on each start until its close has been stored; the first StartProgress
  // closes it.
  if (!GameStartTracked()) StartProgressByName(GameStartStepName);
  // The frozen upload is loaded before SendAll runs, so it goes out again under its old id.
  // Without it SendAll would freeze the closed steps into a new upload ahead of the older one.
  std::optional<PendingProgressUpload> pending = ReadStored<PendingProgressUpload>(PendingUploadKey, Log);
  if (pending && !pending->ProgressList.empty()) _pendingUpload = std::move(pending);
  // This text also contains steps that were waiting behind an upload when the previous run ended,
  // since StoreFinalized sums them in.
  if (auto stored = ReadStored<ProgressDictionary>(PlayerProgressKey, Log))
    _finalizedPlayerProgressDictionary = *stored;
  if (_pendingUpload || _finalizedPlayerProgressDictionary.Count() > 0) SendAll();
  if (_isPersistent) {
    // Replaces also a "GameStart" opened above; a stored one keeps its time. Restored steps
    // stay paused until the next resume.
    if (auto stored = ReadStored<ProgressDictionary>(NonFinalizedPlayerProgressKey, Log)) {
      _nonFinalizedProgressDictionary = *stored;
    }
  }
}

// --- Stored values ---------------------------------------------------------------------------

bool TolGmPlayerProgress::GameStartTracked() { return TolGmPrefs::GetInt(GameStartKey, 0) == 1; }
// The level used by the overloads without a level; it starts at 1 and CloseStep moves it on.
int TolGmPlayerProgress::StoredLevel() { return TolGmPrefs::GetInt(ProgressLevel, 1); }

// Pads to three digits and lets longer numbers grow: 7 gives "L007", 1234 gives "L1234". The name
// is the dictionary key, so start, pause, resume and stop must all build it here.
std::string TolGmPlayerProgress::LevelStepName(int level) {
  char text[32];
  std::snprintf(text, sizeof text, "L%03d", level);
  return text;
}

// --- Public operations -----------------------------------------------------------------------

bool TolGmPlayerProgress::CheckLevel(int level) const {
  if (level > 0) return true;
  Log.Error(kLevelTooLow);
  return false;
}

void TolGmPlayerProgress::StartProgress() { StartProgress(StoredLevel()); }

void TolGmPlayerProgress::StartProgress(int level) {
  if (!CheckLevel(level)) return;
  if (!GameStartTracked()) {
    // One write: "GameStart" counts as tracked exactly when its close is stored.
    bool sendNow = false;
    {
      TolGmPrefs::Transaction started;
      TolGmPrefs::SetInt(GameStartKey, 1);
      // CloseStep only reports that a send is due. The send waits until the transaction's scope
      // has ended, so the upload never starts from a half-written store.
      sendNow = CloseStep(GameStartStepName, 1);
    }
    if (sendNow) SendAll();
  }
  StartProgressByName(LevelStepName(level));
}

void TolGmPlayerProgress::PauseProgress() { PauseProgress(StoredLevel()); }
void TolGmPlayerProgress::PauseProgress(int level) {
  if (CheckLevel(level)) PauseProgressByName(LevelStepName(level));
}
void TolGmPlayerProgress::ResumeProgress() { ResumeProgress(StoredLevel()); }
void TolGmPlayerProgress::ResumeProgress(int level) {
  if (CheckLevel(level)) ResumeProgressByName(LevelStepName(level));
}
void TolGmPlayerProgress::StopProgress(int status) { StopProgress(StoredLevel(), status); }
void TolGmPlayerProgress::StopProgress(int level, int status) {
  if (CheckLevel(level)) StopProgressByName(LevelStepName(level), status);
}

// --- Steps -----------------------------------------------------------------------------------

void TolGmPlayerProgress::StartProgressByName(const std::string& name) {
  // The stopwatch starts here, before the lookup. If the name is already open this object is
  // dropped and the open step keeps the time it has.
  PlayerProgress progress(name);
  Log.Debug(kProgressStarted + name);
  if (!_nonFinalizedProgressDictionary.ContainsKey(name)) {
    _nonFinalizedProgressDictionary.Add(name, std::move(progress));
    return;
  }
  if (_isPersistent) {
    ResumeProgressByName(name);  // a restored step continues
    return;
  }
  Log.Error(kSameProgress + name + kAlreadyTracked);
}

// Returns null, after logging, for a name that is not open. The callers then log once more under
// their own prefix, so one bad call leaves two errors.
PlayerProgress* TolGmPlayerProgress::GetNonFinalizedProgress(const std::string& name) {
  if (!_nonFinalizedProgressDictionary.ContainsKey(name)) {
    Log.Error(kDoesNotExistStart + name + kDoesNotExistEnd, kGetPrefix);
    return nullptr;
  }
  // The dictionary hands out its values read-only; steps change in place through this.
  return const_cast<PlayerProgress*>(&_nonFinalizedProgressDictionary[name]);
}

void TolGmPlayerProgress::PauseProgressByName(const std::string& name) {
  if (PlayerProgress* progress = GetNonFinalizedProgress(name)) {
    progress->Pause();
    return;
  }
  Log.Error(kDoesNotExistStart + name + kDoesNotExistEnd, kPausePrefix);
}

void TolGmPlayerProgress::ResumeProgressByName(const std::string& name) {
  if (PlayerProgress* progress = GetNonFinalizedProgress(name)) {
    progress->Resume();
    return;
  }
  Log.Error(kDoesNotExistStart + name + kDoesNotExistEnd, kResumePrefix);
}

void TolGmPlayerProgress::StopProgressByName(const std::string& name, int status) {
  bool sendNow = false;
  {
    // One write: the step leaves the open ones as it joins the closed ones. The upload starts
    // once that is stored.
    TolGmPrefs::Transaction close;
    sendNow = CloseStep(name, status);
  }
  if (sendNow) SendAll();
}

// Moves an open step to the closed ones and returns true when the caller should call SendAll after
// its transaction. It returns false for an unknown step, and also while an upload runs, because
// that routine picks up the waiting steps itself.
bool TolGmPlayerProgress::CloseStep(const std::string& name, int status) {
  PlayerProgress* open = GetNonFinalizedProgress(name);
  if (!open) {
    Log.Error(kDoesNotExistStart + name + kDoesNotExistEnd, kStopPrefix);
    return false;
  }
  Log.Debug(detail::Format(kProgressStopped, {name, std::to_string(status)}));
  // A copy is needed because the pointer refers into the dictionary, from which the step is
  // removed before the copy is passed on.
  PlayerProgress closed = *open;
  closed.Finalize(status);
  _nonFinalizedProgressDictionary.Remove(name);
  if (_isPersistent) ForgetStoredOpenStep(name);
  const bool sendNow = AddClosed(closed);
  // A completed level step raises the stored level by one: after "L003" closes with status 1 at
  // stored level 3, the calls without a level work on "L004". "GameStart" has no capital L, so
  // closing it with status 1 leaves the level alone.
  if (status == 1 && name.find('L') != std::string::npos) {
    TolGmPrefs::SetInt(ProgressLevel, StoredLevel() + 1);
  }
  return sendNow;
}

// Sums steps that share name and status. "L003" closed twice with status 0 after 40 s and 25 s
// becomes one entry "L0030" with stepCount 2 and stepDuration 65; a later close with status 1 gets
// its own entry "L0031". The sum is made in a local copy, so Set has to write it back.
void TolGmPlayerProgress::AddFinalized(ProgressDictionary& dictionary, const PlayerProgress& progress) const {
  PlayerProgress stored;
  if (!dictionary.TryGetValue(progress.Key(), stored)) {
    dictionary.Add(progress.Key(), progress);
    return;
  }
  stored.stepCount += progress.stepCount;
  stored.stepDuration += progress.stepDuration;
  dictionary.Set(progress.Key(), stored);
}

// --- Sending ---------------------------------------------------------------------------------

void TolGmPlayerProgress::SendOne(const PlayerProgress& progress) {
  if (AddClosed(progress)) SendAll();
}

// Records a closed step and tells whether a send should follow. While the send routine runs the
// step only joins the waiting list, and false keeps the caller from starting a second routine.
bool TolGmPlayerProgress::AddClosed(const PlayerProgress& progress) {
  if (CoroutineController::IsCoroutineRunning(SendCoroutineKey)) {
    // Pushed before storing, since StoreFinalized reads the waiting list.
    _waitingToBeSentProgressList.push_back(progress);
    StoreFinalized();  // waiting steps are stored too, so a kill during the upload loses none
    return false;
  }
  AddFinalized(_finalizedPlayerProgressDictionary, progress);
  StoreFinalized();
  return true;
}

// Sends the pending upload if there is one, otherwise freezes all closed steps into a new one.
// Steps closed after the freeze stay in the dictionary until that upload is accepted, so uploads
// go out one at a time, oldest first.
void TolGmPlayerProgress::SendAll() {
  if (!_pendingUpload) {
    PendingProgressUpload upload{.uploadId = detail::NewUploadId(), .ProgressList = {}};
    for (const auto& [key, progress] : _finalizedPlayerProgressDictionary) upload.ProgressList.push_back(progress);
    // With nothing closed, no upload is created and no id is kept.
    if (upload.ProgressList.empty()) {
      Log.Error(kCollectionEmpty, kSendPrefix);
      return;
    }
    // Frozen: this upload is what is sent until the server accepts it. One write: the steps
    // move from the closed ones to the upload, never in both or neither.
    _pendingUpload = std::move(upload);
    _finalizedPlayerProgressDictionary.Clear();
    TolGmPrefs::Transaction frozen;
    StorePending();
    StoreFinalized();
    frozen.Commit();  // before the upload starts
  }
  CoroutineController::StartCoroutine(SendProgressRoutine(shared_from_this()), SendCoroutineKey);
}

// The self parameter lives in the coroutine's frame and keeps the service alive while it waits for
// the answer. The delayed actions take weak pointers instead, so a scheduled retry does not
// prolong its life.
Engine::Routine TolGmPlayerProgress::SendProgressRoutine(std::shared_ptr<TolGmPlayerProgress> self) {
  if (!TolGm::IsInitialized()) {
    Log.Error(kNotInitialized);
    // One deferred send is enough however many steps close before initialization. If three close,
    // the first is frozen into the pending upload and the other two stay in the dictionary; the
    // deferred SendAll sends the first, and its acceptance starts the send of the rest.
    if (!_sendAfterInitializedArranged) {
      _sendAfterInitializedArranged = true;
      std::weak_ptr<TolGmPlayerProgress> weak = self;
      TolGm::DoAfterInitialized([weak] {
        auto s = weak.lock();
        if (!s) return;
        // Cleared before SendAll, so that a routine which still finds the library uninitialized
        // can arrange another send.
        s->_sendAfterInitializedArranged = false;
        s->SendAll();
      });
    }
    co_return;  // the pending upload and the closed steps are stored
  }
  // The switch comes from the game settings at initialization. When it is off, open, closed,
  // waiting and pending steps are dropped from memory and from the store, but the "GameStart" mark
  // and the stored level are not reset here.
  if (!_isTrackProgressActive) {
    Log.Error(kDisabled);
    _waitingToBeSentProgressList.clear();
    _nonFinalizedProgressDictionary.Clear();
    _finalizedPlayerProgressDictionary.Clear();
    _pendingUpload.reset();
    DeleteStoredProgress();
    if (_isPersistent && TolGmPrefs::HasKey(NonFinalizedPlayerProgressKey))
      TolGmPrefs::DeleteKey(NonFinalizedPlayerProgressKey);
    co_return;
  }
  // SendAll has set the pending upload before it starts this routine. The copy stays the same
  // across the wait below.
  const PendingProgressUpload upload = *_pendingUpload;
  PlayerProgressCollection envelope{.ProgressList = upload.ProgressList};
  std::string payload = Json::ToJson(envelope);
  // Turns the envelope into a bare array. {"ProgressList":[{"stepName":"L003",...}]} first loses
  // the member name, giving {[{"stepName":"L003",...}]}, and then the outer braces, giving
  // [{"stepName":"L003",...}].
  for (std::size_t at; (at = payload.find(kProgressListMember)) != std::string::npos;) {
    payload.erase(at, kProgressListMember.size());
  }
  payload = payload.substr(1, payload.size() - 2);  // the outer braces

  Log.Debug(kSending);
  Engine::WebForm form = TolGm::CreateRequest();
  form.AddField(kPlayerIdField, std::to_string(TolGm::PlayerId()));
  form.AddField(kProgressField, payload);
  form.AddField(kUploadIdField, upload.uploadId);
  // The upload's id is also its request id: stored with it, the same on every retry.
  const std::shared_ptr<Engine::WebRequest> request =
      PostToTracker(kUpdatePlayerProgressEndpoint, std::move(form), upload.uploadId, ExchangePolicy::Progress);
  const std::shared_ptr<Engine::AsyncOperation> answer = request;
  // The routine is suspended here until the exchange ends; steps closed meanwhile land in the
  // waiting list.
  co_yield answer;

  TolmarUtils::JsonValue result;
  // The body is examined first, so GetServerResult also runs, and can log, for answers whose
  // status is not 200.
  const bool accepted = TolGmHelper::GetServerResult(request->Body(), result) && request->Status() == 200;
  if (!accepted) {
    // Anything but a 200 with code 0 keeps the upload; it goes again, unchanged, after the delay.
    Log.Error(detail::Format(kRejected, {std::to_string(request->Status()), request->Body()}));
    // Waiting steps join the closed ones, not the frozen upload: its id must keep standing for the
    // same records, or a retry could carry steps the tracker would take for already stored.
    MergeWaiting();
    std::weak_ptr<TolGmPlayerProgress> weak = self;
    CoroutineController::DoAfterGivenTime(
        TelemetryPolicy::ProgressRetrySeconds,
        [weak] {
          if (auto s = weak.lock()) s->SendAll();
        },
        std::string(RetryCoroutineKey), /*overrideIfExists=*/true);
    co_return;
  }
  _pendingUpload.reset();
  {
    // Deleting the accepted upload and storing the merged steps form one write, so a kill between
    // them cannot bring the accepted upload back at the next start.
    TolGmPrefs::Transaction accepted;
    if (TolGmPrefs::HasKey(PendingUploadKey)) TolGmPrefs::DeleteKey(PendingUploadKey);
    MergeWaiting();
  }
  if (_finalizedPlayerProgressDictionary.Count() > 0) {
    std::weak_ptr<TolGmPlayerProgress> weak = self;
    // Deferred because this routine is still running under the send key; SendAll called from here
    // would start another one under the same key. The chain ends once no closed step is left.
    CoroutineController::DoAfterFixedUpdate([weak] {
      if (auto s = weak.lock()) s->SendAll();
    });
  }
}

void TolGmPlayerProgress::MergeWaiting() {
  for (const PlayerProgress& progress : _waitingToBeSentProgressList) {
    Log.Debug(kAddingWaitingStart + progress.stepName + std::to_string(progress.status) + kAddingWaitingEnd);
    AddFinalized(_finalizedPlayerProgressDictionary, progress);
  }
  // Cleared before storing, because StoreFinalized adds the waiting list to the dictionary.
  // Otherwise a merged step of 25 s would be stored as 50 s with its count doubled.
  _waitingToBeSentProgressList.clear();
  StoreFinalized();
}

// --- Pause and focus -------------------------------------------------------------------------

void TolGmPlayerProgress::OnPauseAll(bool pause) {
  if (pause) {
    // Storing comes first and already stops each stopwatch through SaveDuration; the loop below
    // does the stopping when the service is not persistent.
    if (_isPersistent) StoreNonFinalized();
    for (const std::string& name : _nonFinalizedProgressDictionary.Keys()) {
      if (PlayerProgress* progress = GetNonFinalizedProgress(name)) progress->Pause();
    }
    return;
  }
  for (const std::string& name : _nonFinalizedProgressDictionary.Keys()) {
    if (PlayerProgress* progress = GetNonFinalizedProgress(name)) progress->Resume();
  }
}

// --- Storage ---------------------------------------------------------------------------------

void TolGmPlayerProgress::StoreFinalized() {
  // What the store holds is every closed step not yet in an upload: the dictionary and the
  // steps waiting for the running upload, summed by the same rule.
  ProgressDictionary closed = _finalizedPlayerProgressDictionary;
  for (const PlayerProgress& progress : _waitingToBeSentProgressList) AddFinalized(closed, progress);
  // An empty set removes the key instead of storing an empty dictionary. This is how the closed
  // steps leave the store when SendAll has just frozen them.
  if (closed.Count() == 0) {
    if (TolGmPrefs::HasKey(PlayerProgressKey)) TolGmPrefs::DeleteKey(PlayerProgressKey);
    return;
  }
  TolGmPrefs::SetString(PlayerProgressKey, Json::ToJson(closed));
}

// The stopwatch is not part of the record, so its time is first folded into stepDuration: 40 s
// saved plus 12.5 s running is stored as 52. SaveDuration leaves the stopwatches stopped, so the
// steps count again only after a resume.
void TolGmPlayerProgress::StoreNonFinalized() {
  for (const std::string& name : _nonFinalizedProgressDictionary.Keys()) {
    if (PlayerProgress* progress = GetNonFinalizedProgress(name)) progress->SaveDuration();
  }
  TolGmPrefs::SetString(NonFinalizedPlayerProgressKey, Json::ToJson(_nonFinalizedProgressDictionary));
}

void TolGmPlayerProgress::ForgetStoredOpenStep(const std::string& name) {
  // A closed step must not come back as open after a restart (it would be counted again); the
  // other stored open steps keep their stored time.
  std::optional<ProgressDictionary> stored = ReadStored<ProgressDictionary>(NonFinalizedPlayerProgressKey, Log);
  // A step opened after the last pause was never stored; Remove then finds nothing and the write
  // is skipped.
  if (!stored || !stored->Remove(name)) return;
  TolGmPrefs::SetString(NonFinalizedPlayerProgressKey, Json::ToJson(*stored));
}

// Writes only when an upload is pending; it never removes the key, which happens on acceptance or
// in DeleteStoredProgress.
void TolGmPlayerProgress::StorePending() {
  if (_pendingUpload) TolGmPrefs::SetString(PendingUploadKey, Json::ToJson(*_pendingUpload));
}

// Covers closed steps and the pending upload; the stored open steps are deleted by the caller, in
// persistent mode only.
void TolGmPlayerProgress::DeleteStoredProgress() {
  for (const char* key : {PlayerProgressKey, PendingUploadKey}) {
    if (TolGmPrefs::HasKey(key)) TolGmPrefs::DeleteKey(key);
  }
}

}  // namespace TolmarGM
