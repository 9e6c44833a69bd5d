#pragma once
/// Keyed routines for code that is not itself a component: start, replace, stop and query
/// routines by a string key, and run actions after a delay. Every routine runs on the
/// persistent CoroutineWorker, so it survives scene loads.
///
/// Keys: without an explicit key a routine's key is its owner class name immediately followed
/// by its function name (Engine::Routine records both where the coroutine is created), so all
/// routine objects of one method share one key and one instance runs at a time; a routine
/// with no owner class (free function, lambda) or an absent routine gets the empty key.
///
/// Finish order: a routine that ends by itself calls its onFinished(false) while its key is
/// still registered (Running() already false), then the key is removed and
/// CoroutineFinished(routine, false) is raised. A stop removes the key and raises
/// CoroutineFinished(routine, true) at once; onFinished(true) follows when the routine's
/// pending wait is over. A step that throws is logged as an exception entry and ends the
/// routine as if it had ended by itself.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "gm/foundation/tolmar_coroutine/tol_coroutine.h"
#include "gm/foundation/tolmar_log/tol_log.h"
#include "platform/core/event.h"
#include "platform/core/routine.h"

namespace TolmarCoroutine {

/// Static registry of keyed routines and delayed actions. Main thread only. The registry and
/// the events belong to the current runtime (Engine::Runtime::Current): each runtime has its
/// own, made on first use and dropped with it.
class CoroutineController {
 public:
  /// Completion callback; gets isStopped.
  using FinishedCallback = std::function<void(bool)>;
  /// A delayed action.
  using Action = std::function<void()>;

  /// Raised after a routine is registered.
  static Engine::Event<TolCoroutine&>& CoroutineStarted();
  /// Raised once per registered routine when it is stopped (true) or ends by itself (false).
  static Engine::Event<TolCoroutine&, bool>& CoroutineFinished();

  /// Starts `routine` under its generated key; refused (error logged) when that key is
  /// registered, unless `overrideIfExists`, which stops the registered one first.
  static void StartCoroutine(Engine::Routine routine, bool overrideIfExists = false, FinishedCallback onFinished = {});
  /// Starts `routine` under `key` (generated when absent); refusal and override as above.
  static void StartCoroutine(Engine::Routine routine, std::optional<std::string> key, bool overrideIfExists = false,
                             FinishedCallback onFinished = {});
  /// Same as the keyed form (a null pointer is an absent key). Exists so that a literal key
  /// never binds to the bool parameter of the unkeyed form.
  static void StartCoroutine(Engine::Routine routine, const char* key, bool overrideIfExists = false,
                             FinishedCallback onFinished = {});

  /// Stops the routine registered under `routine`'s generated key; nothing for an absent one.
  static void StopCoroutine(const Engine::Routine& routine);
  /// Stops the routine registered under `key`; logs an error when there is none.
  static void StopCoroutine(const std::string& key);

  /// Invokes `actionToInvoke` after one physics-step length (read now), in real time when
  /// `ignoreTimeScale`, else in scaled time. With a key it is registered without the
  /// existence check, so the key must be free (a registered key is refused with an error).
  static void DoAfterFixedUpdate(Action actionToInvoke, std::optional<std::string> key = std::nullopt,
                                 bool ignoreTimeScale = true);
  /// Invokes `actionToInvoke` after `time` seconds (real time when `ignoreTimeScale`). Without
  /// a key it runs unregistered and its wait starts at once; with a key it goes through the
  /// keyed start (refusal, override) and its wait starts one frame later. The action runs
  /// while its key is still registered.
  static void DoAfterGivenTime(float time, Action actionToInvoke, std::optional<std::string> key = std::nullopt,
                               bool overrideIfExists = false, bool ignoreTimeScale = true);

  /// True when `routine`'s generated key is registered and running.
  static bool IsCoroutineRunning(const Engine::Routine& routine);
  /// True when `key` is registered and its routine is running.
  static bool IsCoroutineRunning(const std::string& key);

  /// The registry: exactly the routines registered that have neither ended nor been stopped.
  static const std::unordered_map<std::string, std::shared_ptr<TolCoroutine>>& Coroutines();
  /// The controller's logger ("CoroutineController", level Warning).
  static TolmarLog::TolLog& Log();

 private:
  static std::string GenerateKey(const Engine::Routine& routine);
  static void Register(const std::string& key, Engine::Routine routine, FinishedCallback onFinished);
  static void OnCoroutineFinished(TolCoroutine& routine, bool isStopped);
  static Engine::Routine Wait(float time, Action action);
  static Engine::Routine WaitInRealtime(float time, Action action);
  static void RunUnregistered(Engine::Routine routine);
};

}  // namespace TolmarCoroutine
