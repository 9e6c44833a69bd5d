#pragma once
/// Awaiting platform asynchronous operations (a web request being sent, for example) from a
/// C++20 coroutine:
///
///   std::shared_ptr<Engine::WebRequest> answer = co_await ExtensionMethods::GetAwaiter(request);
///
/// The coroutine resumes on the main thread when the operation completes (for web requests,
/// inside the frame's network pump). It must stay alive until then, or never be resumed.

#include <coroutine>
#include <memory>

#include "platform/core/async_operation.h"

namespace TolmarGM {

/// Awaiter of one asynchronous operation; the co_await yields the operation itself.
template <class Operation>
struct AsyncOperationAwaiter {
  std::shared_ptr<Operation> operation;

  /// True when the operation has already completed (no suspension).
  bool await_ready() const { return !operation || operation->IsDone(); }
  /// Resumes `handle` from the operation's completion.
  void await_suspend(std::coroutine_handle<> handle) const {
    operation->OnCompleted([handle] { handle.resume(); });
  }
  /// The completed operation.
  std::shared_ptr<Operation> await_resume() const { return operation; }
};

/// Static helpers over platform operations.
class ExtensionMethods {
 public:
  /// An awaiter that completes when `operation` reports completion (a null one completes at
  /// once).
  template <class Operation>
  requires std::is_base_of_v<Engine::AsyncOperation, Operation>
  static AsyncOperationAwaiter<Operation> GetAwaiter(std::shared_ptr<Operation> operation) {
    return AsyncOperationAwaiter<Operation>{std::move(operation)};
  }
};

}  // namespace TolmarGM
