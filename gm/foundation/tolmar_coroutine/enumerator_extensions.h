#pragma once
/// Routine-first conveniences that forward to the CoroutineController.

#include <optional>
#include <string>

#include "gm/foundation/tolmar_coroutine/coroutine_controller.h"

namespace TolmarCoroutine {

/// Forwarders taking the routine first.
class EnumeratorExtensions {
 public:
  /// CoroutineController::StartCoroutine(routine, overrideIfExists, onFinished).
  static void StartCoroutine(Engine::Routine routine, bool overrideIfExists = false,
                             CoroutineController::FinishedCallback onFinished = {});
  /// CoroutineController::StartCoroutine(routine, key, overrideIfExists, onFinished).
  static void StartCoroutine(Engine::Routine routine, std::optional<std::string> key, bool overrideIfExists = false,
                             CoroutineController::FinishedCallback onFinished = {});
  /// As above; keeps a literal key from binding to the bool of the unkeyed form.
  static void StartCoroutine(Engine::Routine routine, const char* key, bool overrideIfExists = false,
                             CoroutineController::FinishedCallback onFinished = {});
  /// Stops by the routine's generated key (nothing for an absent routine).
  static void StopCoroutine(const Engine::Routine& routine);
  /// Stops by `key`; the routine is ignored.
  static void StopCoroutine(const Engine::Routine& routine, const std::string& key);
};

}  // namespace TolmarCoroutine
