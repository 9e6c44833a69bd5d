/*
 * Passes each call on to the controller, whose rules for keys, refusal and override apply
 * unchanged.
 */
#include "gm/foundation/tolmar_coroutine/enumerator_extensions.h"

namespace TolmarCoroutine {

void EnumeratorExtensions::StartCoroutine(Engine::Routine routine, bool overrideIfExists,
                                          CoroutineController::FinishedCallback onFinished) {
  CoroutineController::StartCoroutine(std::move(routine), overrideIfExists, std::move(onFinished));
}

void EnumeratorExtensions::StartCoroutine(Engine::Routine routine, std::optional<std::string> key,
                                          bool overrideIfExists, CoroutineController::FinishedCallback onFinished) {
  CoroutineController::StartCoroutine(std::move(routine), std::move(key), overrideIfExists, std::move(onFinished));
}

void EnumeratorExtensions::StartCoroutine(Engine::Routine routine, const char* key, bool overrideIfExists,
                                          CoroutineController::FinishedCallback onFinished) {
  // The pointer is passed as it is, which selects the controller's own pointer overload and its
  // null handling.
  CoroutineController::StartCoroutine(std::move(routine), key, overrideIfExists, std::move(onFinished));
}

void EnumeratorExtensions::StopCoroutine(const Engine::Routine& routine) {
  // Matching is by owner and function name, so a freshly created routine of the same method also
  // stops the registered one.
  CoroutineController::StopCoroutine(routine);
}

// The routine is not looked at and may be absent; an unregistered key logs an error.
void EnumeratorExtensions::StopCoroutine(const Engine::Routine& /*routine*/, const std::string& key) {
  CoroutineController::StopCoroutine(key);
}

}  // namespace TolmarCoroutine
