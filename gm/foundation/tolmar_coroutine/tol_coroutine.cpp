#include "gm/foundation/tolmar_coroutine/tol_coroutine.h"

#include <exception>

#include "gm/foundation/tolmar_coroutine/coroutine_worker.h"
#include "platform/core/log.h"

namespace TolmarCoroutine {

TolCoroutine::TolCoroutine(std::string key, Engine::Routine routine, std::function<void(bool)> onFinished)
    : Callback(std::move(onFinished)), Key(std::move(key)), routine_(std::move(routine)) {}

void TolCoroutine::Start() {
  _running = true;
  CoroutineWorker::Instance().StartRoutine(SteppingWrapper(shared_from_this()));
}

void TolCoroutine::Stop() {
  _running = false;
  _stopped = true;
}

Engine::Routine TolCoroutine::SteppingWrapper(std::shared_ptr<TolCoroutine> self) {
  // The wrapped routine's first step runs one frame after Start.
  co_yield Engine::NextFrame{};
  while (self->_running) {
    bool yielded = false;
    if (self->routine_.IsValid()) {
      try {
        yielded = self->routine_.MoveNext();
      } catch (const std::exception& e) {
        // A failing step ends this routine only; its finish is delivered so the key is freed.
        Engine::Log::Exception("Routine " + self->Key + " failed: " + e.what());
      } catch (...) {
        Engine::Log::Exception("Routine " + self->Key + " failed with an unknown exception");
      }
    }
    if (!yielded) {
      self->_running = false;
      break;
    }
    co_yield std::move(self->routine_.Current().value);
  }
  if (self->Callback) self->Callback(self->_stopped);
  self->Finished.Invoke(*self, self->_stopped);
}

}  // namespace TolmarCoroutine
