#pragma once
/// Completion state of work that finishes outside the routine that waits for it.
///
/// A routine waits for one by yielding a shared pointer to it (see routine.h); the runtime asks
/// IsDone() once per frame, after the per-frame hooks. Whoever completes the work (the network
/// pump, a device callback) calls Complete() on the main thread; continuations registered with
/// OnCompleted run right there, in the order added.

#include <functional>
#include <memory>
#include <vector>

namespace Engine {

/// Base for anything a routine or a C++20 task can await. Main thread only.
class AsyncOperation {
 public:
  virtual ~AsyncOperation() = default;

  /// True once the work has finished (successfully or not).
  bool IsDone() const { return done_; }

  /// Runs `fn` when the operation completes; at once when it already has.
  void OnCompleted(std::function<void()> fn) {
    if (done_) {
      fn();
      return;
    }
    // Most operations have one continuation: it is kept without a list.
    if (!first_) {
      first_ = std::move(fn);
    } else {
      continuations_.push_back(std::move(fn));
    }
  }

 protected:
  /// Marks the operation finished and runs the continuations (each once, in order).
  void Complete() {
    if (done_) return;
    done_ = true;
    auto first = std::move(first_);
    first_ = nullptr;
    auto pending = std::move(continuations_);
    continuations_.clear();
    if (first) first();
    for (auto& fn : pending) fn();
  }

 private:
  bool done_ = false;
  std::function<void()> first_;                       // the first continuation added
  std::vector<std::function<void()>> continuations_;  // the others, in order
};

}  // namespace Engine
