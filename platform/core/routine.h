#pragma once
/// Routines: frame-stepped tasks written as C++20 coroutines that `co_yield` wait instructions.
///
///   Engine::Routine Blink(Engine::Image& image) {
///     for (;;) {
///       co_yield Engine::WaitForSeconds{0.5};
///       ...
///     }
///   }
///
/// Starting: `component.StartRoutine(Blink(image))` starts a routine owned by the component (it
/// stops when the component's object is destroyed or deactivated; disabling the component does
/// not stop it); `runtime.StartRoutine(routine)` starts one owned by no object. Either runs the
/// body at once up to its first yield and returns a RoutineHandle.
///
/// Waiting: each `co_yield` of a WaitInstruction (below) suspends the body until the runtime
/// resumes it at the pass that instruction names: the next frame, a time, a condition, an
/// asynchronous operation, another routine or the next physics step.
///
/// Stopping: RoutineHandle::Stop, Component::StopRoutine / StopAllRoutines, or losing the owner.
/// A stopped routine is never resumed again.
///
/// A routine body is lazy: nothing runs until the runtime (or a wrapper stepping it by hand with
/// MoveNext) resumes it. Every routine records the function that produced it (owner class and
/// function name) so that library code can derive a stable identity from "which method made
/// this".

#include <coroutine>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "platform/core/async_operation.h"

namespace Engine {

namespace detail {
struct RoutinePromise;
}
struct RoutineState;

/// Resume at the next frame's routine pass (after the per-frame hooks).
struct NextFrame {};
/// Resume once `seconds` of scaled game time have passed (stalls at time scale 0).
struct WaitForSeconds {
  double seconds = 0;
};
/// Resume once `seconds` of unscaled real time have passed.
struct WaitForSecondsRealtime {
  double seconds = 0;
};
/// Resume at the end of the current frame (after tweens and drawing).
struct WaitForEndOfFrame {};
/// Resume right after the next physics step.
struct WaitForFixedUpdate {};
/// Resume at the first routine pass at which `predicate` returns true.
struct WaitUntil {
  std::function<bool()> predicate;
};
/// Resume at the first routine pass at which `predicate` returns false.
struct WaitWhile {
  std::function<bool()> predicate;
};
/// A wait object asked "keep waiting?" once per frame at the routine pass.
class CustomYieldInstruction {
 public:
  virtual ~CustomYieldInstruction() = default;
  virtual bool KeepWaiting() = 0;
};

/// A routine object produced by a coroutine function. Move-only; owns its coroutine frame.
class Routine {
 public:
  using promise_type = detail::RoutinePromise;

  Routine() = default;
  explicit Routine(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  Routine(Routine&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Routine& operator=(Routine&& other) noexcept;
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine();

  /// False for a default-constructed (absent) routine.
  bool IsValid() const { return static_cast<bool>(handle_); }
  explicit operator bool() const { return IsValid(); }
  /// True once the body has returned (or for an absent routine).
  bool Done() const;

  /// Runs the body up to its next yield. Returns true when it yielded (Current() holds the
  /// instruction), false when it ended. An exception escaping the body is rethrown here and
  /// leaves the routine Done().
  inline bool MoveNext();

  /// The instruction of the last yield (valid after MoveNext returned true).
  inline struct WaitInstructionBox& Current();

  /// Name of the class whose member function produced this routine ("" for free functions and
  /// lambdas), and of that function. Fully qualified owner, plain function name.
  const std::string& OwnerName() const;
  const std::string& FunctionName() const;

  /// The coroutine frame (for the runtime's scheduler).
  std::coroutine_handle<promise_type> Handle() const { return handle_; }

 private:
  std::coroutine_handle<promise_type> handle_;
};

/// Handle to a routine started on the runtime: query or stop it. Weak: outliving the routine is
/// fine.
class RoutineHandle {
 public:
  RoutineHandle() = default;
  explicit RoutineHandle(std::weak_ptr<RoutineState> state) : state_(std::move(state)) {}
  /// True while the routine has neither ended nor been stopped.
  bool IsRunning() const;
  /// Stops the routine: its body is never resumed again. Safe to call from inside it.
  void Stop();
  bool operator==(const RoutineHandle& other) const {
    return !state_.owner_before(other.state_) && !other.state_.owner_before(state_);
  }
  const std::weak_ptr<RoutineState>& State() const { return state_; }

 private:
  std::weak_ptr<RoutineState> state_;
};

/// What a routine may yield.
using WaitInstruction = std::variant<NextFrame, WaitForSeconds, WaitForSecondsRealtime, WaitForEndOfFrame,
                                     WaitForFixedUpdate, WaitUntil, WaitWhile, std::shared_ptr<CustomYieldInstruction>,
                                     std::shared_ptr<AsyncOperation>, Routine, RoutineHandle>;

/// Holder of a WaitInstruction (keeps Routine's header free of the variant's completeness).
struct WaitInstructionBox {
  WaitInstruction value;
};

}  // namespace Engine

// The promise every routine body needs complete (internal).
#include "platform/core/detail/routine_promise.h"  // IWYU pragma: export
