/*
 * Supplies the component that hosts the routines and mirrors the registered keys in a list.
 * Instance finds or creates the current runtime's worker; the controller's started and finished
 * events then add and remove keys.
 */
#include "gm/foundation/tolmar_coroutine/coroutine_worker.h"

#include <algorithm>

#include "gm/foundation/tolmar_coroutine/coroutine_controller.h"
#include "gm/foundation/tolmar_coroutine/tol_coroutine.h"
#include "platform/core/game_object.h"
#include "platform/core/runtime.h"

namespace TolmarCoroutine {

namespace {
// The current runtime's worker (Runtime::State): each runtime has its own.
struct WorkerSlot {
  Engine::Ref<CoroutineWorker> worker;
};
}  // namespace

CoroutineWorker& CoroutineWorker::Instance() {
  Engine::Runtime& runtime = Engine::Runtime::Current();
  // A reference, so the assignment below updates the runtime's stored slot.
  Engine::Ref<CoroutineWorker>& slot = runtime.State<WorkerSlot>().worker;
  CoroutineWorker* worker = slot.Get();
  // A worker whose object is being destroyed can still be found, but is replaced.
  if (worker == nullptr || worker->GetGameObject().IsDestroying()) {
    Engine::GameObject& object = runtime.CreateObject(ObjectName);
    worker = &object.AddComponent<CoroutineWorker>();
    runtime.DontDestroyOnLoad(object);
    // Subscribe now rather than waiting for Awake, which a creation batch may defer.
    worker->Subscribe();
    slot = Engine::Ref<CoroutineWorker>(worker);
  }
  return *worker;
}

void CoroutineWorker::Awake() { Subscribe(); }

void CoroutineWorker::Subscribe() {
  // Instance and Awake both call this; a second subscription would list each key twice.
  if (subscribed_) return;
  subscribed_ = true;
  CoroutineController::CoroutineStarted().Add(this, &CoroutineWorker::OnCoroutineStarted);
  CoroutineController::CoroutineFinished().Add(this, &CoroutineWorker::OnCoroutineFinished);
}

void CoroutineWorker::OnCoroutineStarted(TolCoroutine& routine) { ActiveCoroutines.push_back(routine.Key); }

void CoroutineWorker::OnCoroutineFinished(TolCoroutine& routine, bool /*isStopped*/) {
  auto it = std::find(ActiveCoroutines.begin(), ActiveCoroutines.end(), routine.Key);
  // The key can be missing when the routine started before this worker replaced an earlier one.
  if (it != ActiveCoroutines.end()) ActiveCoroutines.erase(it);
}

}  // namespace TolmarCoroutine
