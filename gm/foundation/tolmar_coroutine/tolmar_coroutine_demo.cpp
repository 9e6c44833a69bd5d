/*
 * Walks through the keyed routine API on a fixed timetable. Start runs Sequence on the component,
 * and each yield there moves the script on by three scaled seconds before the next start, override
 * or stop. The counters loop without an end of their own, so they last until the script replaces
 * or stops them, while the last routine finishes by itself and reports through its callback.
 */
#include "gm/foundation/tolmar_coroutine/tolmar_coroutine_demo.h"

#include <string>

#include "gm/foundation/tolmar_coroutine/coroutine_controller.h"
#include "platform/core/log.h"

namespace TolmarCoroutine {

void TolmarCoroutineDemo::Start() { StartRoutine(Sequence()); }

Engine::Routine TolmarCoroutineDemo::CountWithoutKey() {
  for (int count = 1;; ++count) {
    Engine::Log::Info(WithoutKeyLine + std::to_string(count));
    co_yield Engine::WaitForSeconds{1};
  }
}

Engine::Routine TolmarCoroutineDemo::CountWithKey() {
  for (int count = 1;; ++count) {
    Engine::Log::Info(WithKeyLine + std::to_string(count));
    co_yield Engine::WaitForSeconds{1};
  }
}

Engine::Routine TolmarCoroutineDemo::RoutineWillDieItSelf() { co_yield Engine::WaitForSeconds{1}; }

Engine::Routine TolmarCoroutineDemo::Sequence() {
  // 0 s: an unkeyed counter (its key comes from this class and method) and a delayed action
  // due at 10 s that is cancelled at 9 s.
  CoroutineController::StartCoroutine(CountWithoutKey());
  CoroutineController::DoAfterGivenTime(
      10, [] { Engine::Log::Info(KilledLine); }, KillMeKey, false, false);
  co_yield Engine::WaitForSeconds{3};
  Engine::Log::Info(OverrideLine);
  // The true argument asks for an override: the same method gives the same derived key, so this
  // counter replaces the running one and counts from 1 again.
  CoroutineController::StartCoroutine(CountWithoutKey(), true);
  co_yield Engine::WaitForSeconds{3};  // 6 s
  Engine::Log::Info(StopLine);
  // The routine built here serves to name the running counter through the key both share.
  CoroutineController::StopCoroutine(CountWithoutKey());
  co_yield Engine::WaitForSeconds{3};  // 9 s
  CoroutineController::StopCoroutine(std::string(KillMeKey));
  co_yield Engine::WaitForSeconds{3};  // 12 s
  // An explicit key takes the place of the derived one, so the stop at 15 s needs just this text.
  CoroutineController::StartCoroutine(CountWithKey(), MyKey);
  co_yield Engine::WaitForSeconds{3};  // 15 s
  CoroutineController::StopCoroutine(std::string(MyKey));
  co_yield Engine::WaitForSeconds{3};  // 18 s
  CoroutineController::StartCoroutine(RoutineWillDieItSelf(), false, [](bool isStopped) {
    Engine::Log::Info(std::string(DiedLine) + (isStopped ? "True" : "False"));
  });
}

}  // namespace TolmarCoroutine
