/*
 * Maps keys to running routines, separately for each runtime. StartCoroutine settles the key and
 * any clash, then Register wraps the routine in a TolCoroutine, starts it on the worker and
 * announces it. An entry leaves by one of two paths: StopCoroutine erases it at once, while a
 * natural end arrives later through OnCoroutineFinished. Delayed actions are small routines that
 * wait and then call the action; without a key they bypass the registry.
 */
#include "gm/foundation/tolmar_coroutine/coroutine_controller.h"

#include "gm/foundation/tolmar_coroutine/coroutine_worker.h"
#include "gm/foundation/tolmar_utils/text.h"
#include "platform/core/runtime.h"

namespace TolmarCoroutine {

namespace {

constexpr const char* kLoggerName = "CoroutineController";
constexpr const char* kAlreadyExists = "Coroutine ALREADY exists! Key: {0}";
constexpr const char* kAlreadyExistsHint =
    "Hint: You can override it or if you want multiple instances then give this coroutine a key!";
constexpr const char* kWillBeOverridden = "Coroutine already exists! It will be OVERRIDEN! Key: {0}";
constexpr const char* kWillBeStarted = "Coroutine will be started. Key: ";
constexpr const char* kStopped = "Coroutine is STOPPED! Key: ";
constexpr const char* kDoesNotExist = "Coroutine does NOT exist! Key: ";

std::string WithKey(const char* format, const std::string& key) { return TolmarUtils::Format(format, {key}); }

// The controller's state in the current runtime. The registry is declared last, so it goes
// first when the runtime drops the state.
struct ControllerState {
  Engine::Event<TolCoroutine&> started;
  Engine::Event<TolCoroutine&, bool> finished;
  std::unordered_map<std::string, std::shared_ptr<TolCoroutine>> registry;
};

ControllerState& State() { return Engine::Runtime::Current().State<ControllerState>(); }

std::unordered_map<std::string, std::shared_ptr<TolCoroutine>>& Registry() { return State().registry; }

void LogAlreadyExists(const std::string& key) {
  CoroutineController::Log().Error(WithKey(kAlreadyExists, key) + "\n" + kAlreadyExistsHint);
}

}  // namespace

Engine::Event<TolCoroutine&>& CoroutineController::CoroutineStarted() { return State().started; }
Engine::Event<TolCoroutine&, bool>& CoroutineController::CoroutineFinished() { return State().finished; }

TolmarLog::TolLog& CoroutineController::Log() {
  static TolmarLog::TolLog log(kLoggerName, TolmarLog::DebugLevels::Warning);
  return log;
}

const std::unordered_map<std::string, std::shared_ptr<TolCoroutine>>& CoroutineController::Coroutines() {
  return Registry();
}

std::string CoroutineController::GenerateKey(const Engine::Routine& routine) {
  // The empty key is an ordinary registry key, so two lambdas started without explicit keys clash
  // with each other.
  if (!routine.IsValid() || routine.OwnerName().empty()) return {};
  return routine.OwnerName() + routine.FunctionName();
}

void CoroutineController::StartCoroutine(Engine::Routine routine, bool overrideIfExists, FinishedCallback onFinished) {
  StartCoroutine(std::move(routine), std::optional<std::string>(), overrideIfExists, std::move(onFinished));
}

void CoroutineController::StartCoroutine(Engine::Routine routine, const char* key, bool overrideIfExists,
                                         FinishedCallback onFinished) {
  std::optional<std::string> k;
  // Building a string from a null pointer is undefined, so null is turned into an absent key.
  if (key != nullptr) k = key;
  StartCoroutine(std::move(routine), std::move(k), overrideIfExists, std::move(onFinished));
}

void CoroutineController::StartCoroutine(Engine::Routine routine, std::optional<std::string> key, bool overrideIfExists,
                                         FinishedCallback onFinished) {
  // The key must be generated before the routine is moved away below. An explicit empty string is
  // kept as given, not replaced by a generated key.
  std::string k = key.has_value() ? std::move(*key) : GenerateKey(routine);
  if (Registry().contains(k)) {
    if (!overrideIfExists) {
      LogAlreadyExists(k);
      return;
    }
    Log().Info(WithKey(kWillBeOverridden, k));
    // Erases the old entry before returning, which frees the key for Register.
    StopCoroutine(k);
  }
  Register(k, std::move(routine), std::move(onFinished));
}

void CoroutineController::Register(const std::string& key, Engine::Routine routine, FinishedCallback onFinished) {
  // Refuse rather than run an unregistered duplicate whose finish could not be matched.
  if (Registry().contains(key)) {
    LogAlreadyExists(key);
    return;
  }
  Log().Debug(kWillBeStarted + key);
  // Shared between the registry and the stepping wrapper, so a stopped routine outlives its entry
  // until the wrapper ends.
  auto coroutine = std::make_shared<TolCoroutine>(key, std::move(routine), std::move(onFinished));
  coroutine->finishedToken_ =
      coroutine->Finished.Add([](TolCoroutine& c, bool isStopped) { OnCoroutineFinished(c, isStopped); });
  // Start creates the worker if needed, which subscribes it in time for the event below. The
  // wrapper waits a frame before the first step, so the routine cannot finish before it is in the
  // registry.
  coroutine->Start();
  Registry().emplace(key, coroutine);
  CoroutineStarted().Invoke(*coroutine);
}

void CoroutineController::StopCoroutine(const Engine::Routine& routine) {
  if (!routine.IsValid()) return;
  // Only the names are compared: any routine object of the same method stops the registered one.
  StopCoroutine(GenerateKey(routine));
}

void CoroutineController::StopCoroutine(const std::string& key) {
  auto it = Registry().find(key);
  if (it == Registry().end()) {
    Log().Error(kDoesNotExist + key);
    return;
  }
  // Keeps the routine alive for the event after its entry is erased.
  std::shared_ptr<TolCoroutine> coroutine = it->second;
  // Only sets flags and runs no callback, so `it` stays valid for the erase.
  coroutine->Stop();
  Registry().erase(it);
  // Raised after the erase, so a listener may start the same key again.
  CoroutineFinished().Invoke(*coroutine, true);
  Log().Debug(kStopped + key);
}

void CoroutineController::OnCoroutineFinished(TolCoroutine& routine, bool isStopped) {
  routine.Finished.Remove(routine.finishedToken_);
  // A stop already removed the key and raised the event; the key may belong to a newer
  // routine by now.
  if (isStopped) return;
  auto it = Registry().find(routine.Key);
  // Comparing the object as well as the key keeps a finishing routine from removing another one
  // registered under its key.
  if (it == Registry().end() || it->second.get() != &routine) {
    Log().Error(kDoesNotExist + routine.Key);
    return;
  }
  std::shared_ptr<TolCoroutine> keepAlive = it->second;
  Registry().erase(it);
  CoroutineFinished().Invoke(routine, false);
}

Engine::Routine CoroutineController::Wait(float time, Action action) {
  co_yield Engine::WaitForSeconds{time};
  // The action is a by-value parameter and so lives in the coroutine frame through the wait. An
  // empty one is skipped, as calling it would throw.
  if (action) action();
}

Engine::Routine CoroutineController::WaitInRealtime(float time, Action action) {
  co_yield Engine::WaitForSecondsRealtime{time};
  if (action) action();
}

void CoroutineController::RunUnregistered(Engine::Routine routine) {
  // With no TolCoroutine made, the routine raises neither event and cannot be stopped or queried
  // by key.
  CoroutineWorker::Instance().StartRoutine(std::move(routine));
}

void CoroutineController::DoAfterFixedUpdate(Action actionToInvoke, std::optional<std::string> key,
                                             bool ignoreTimeScale) {
  // Used as a plain time span: a step of 0.02 means a 0.02-second wait, not a hook into the
  // physics step.
  float delay = Engine::Runtime::Current().Time().fixedDeltaTime;
  Engine::Routine routine =
      ignoreTimeScale ? WaitInRealtime(delay, std::move(actionToInvoke)) : Wait(delay, std::move(actionToInvoke));
  if (!key.has_value()) {
    RunUnregistered(std::move(routine));
    return;
  }
  Register(*key, std::move(routine), {});
}

void CoroutineController::DoAfterGivenTime(float time, Action actionToInvoke, std::optional<std::string> key,
                                           bool overrideIfExists, bool ignoreTimeScale) {
  Engine::Routine routine =
      ignoreTimeScale ? WaitInRealtime(time, std::move(actionToInvoke)) : Wait(time, std::move(actionToInvoke));
  if (!key.has_value()) {
    RunUnregistered(std::move(routine));
    return;
  }
  // If the key is refused, the action is dropped along with the routine.
  StartCoroutine(std::move(routine), std::move(key), overrideIfExists, {});
}

bool CoroutineController::IsCoroutineRunning(const Engine::Routine& routine) {
  // Unlike StopCoroutine, an absent routine is not ignored here: it queries the empty key.
  return IsCoroutineRunning(GenerateKey(routine));
}

bool CoroutineController::IsCoroutineRunning(const std::string& key) {
  auto it = Registry().find(key);
  // Both tests matter: while a naturally ended routine's callback runs, its key is still
  // registered but Running() is already false.
  return it != Registry().end() && it->second->Running();
}

}  // namespace TolmarCoroutine
