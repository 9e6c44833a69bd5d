#pragma once
// Internal: the coroutine promise of Routine, i.e. how a routine's frame is laid out for the
// runtime's scheduler. routine.h includes it at its end (a coroutine's promise must be complete
// wherever a routine body is compiled); nothing outside platform/core names these types.

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <exception>
#if __has_include(<source_location>)
#include <source_location>
#endif
#include <string>
#include <type_traits>
#include <utility>

#include "platform/core/routine.h"

namespace Engine {
namespace detail {

/// The runtime's per-routine fields that every routine pass reads. They live at the start of the
/// promise, i.e. in the coroutine frame right after its resume pointer, so a pass over
/// next-frame waits touches only the wait entry and the frame. The scheduler tests `wait` to
/// `running` together (routine_scheduler.cpp), so they stay side by side.
struct RoutineSchedule {
  enum class Wait : std::uint8_t {
    None,
    Frame,
    Seconds,
    Realtime,
    EndOfFrame,
    Fixed,
    Until,
    While,
    Custom,
    Async,
    Routine
  };
  std::uint64_t yieldSerial = 0;  // bumped by every yield; older wait-list entries are stale
  std::uint64_t yieldFrame = 0;
  Wait wait = Wait::None;
  bool finished = false;
  bool stopped = false;
  bool running = false;    // inside a step right now
  bool nextFrame = false;  // the last yield was a next-frame wait (not yet written to `current`)
  bool hasRare = false;    // the promise's out-of-line state exists
  bool failed = false;     // the body ended with an exception (the promise holds it)

  bool Alive() const { return !finished && !stopped; }
};

/// A routine's owner where the compiler names functions without their class (see below).
inline constexpr const char* kUnknownRoutineOwner = "?";

/// Coroutine promise of Routine. The constructor records the producing function.
///
/// Kept to 32 bytes so that a small routine's whole frame (its header, this promise and the
/// body's own state) takes 80 bytes, not 96, and a routine pass walks that much less memory: the
/// schedule and one word that holds the producing function until something rare (a
/// non-next-frame yield, a name query, an exception) brings the out-of-line state
/// (routine.cpp), which then keeps the function.

struct RoutinePromise {
  /// The default argument is evaluated inside the coroutine function being called, so `where`
  /// names that function.
#if defined(__cpp_lib_source_location)
  explicit RoutinePromise(std::source_location where = std::source_location::current())
      : RoutinePromise(where.function_name(), 0) {}
#else
  // Compilers whose standard library lacks std::source_location (clang 14 with libstdc++ 12,
  // the web build's): the bare function name, without its class, so the owner of a routine
  // other than a lambda reads kUnknownRoutineOwner there.
  explicit RoutinePromise(const char* function = __builtin_FUNCTION()) : RoutinePromise(function, 0) {}
#endif
  /// `function`: a string literal naming the producing function (outlives every frame).
  RoutinePromise(const char* function, int);

  /// Coroutine frames come from a per-thread block pool (block_pool.h): the frames of routines
  /// made one after another lie one after another, so a routine pass walks memory in order.
  static void* operator new(std::size_t bytes);
  static void operator delete(void* frame, std::size_t bytes) noexcept;

  Routine get_return_object() { return Routine(std::coroutine_handle<RoutinePromise>::from_promise(*this)); }
  std::suspend_always initial_suspend() noexcept { return {}; }
  std::suspend_always final_suspend() noexcept { return {}; }
  void return_void() noexcept {}
  void unhandled_exception() noexcept;

  /// A next-frame yield only sets a flag, so the common yield stays on the frame's first cache
  /// line; any other instruction goes to the out-of-line state.
  template <class T>
  requires std::is_constructible_v<WaitInstruction, T&&> std::suspend_always yield_value(T&& instruction) {
    if constexpr (std::is_same_v<std::decay_t<T>, NextFrame>)
      schedule.nextFrame = true;
    else
      SetCurrent(WaitInstruction(std::forward<T>(instruction)));
    return {};
  }
  /// `co_yield nullptr` waits for the next frame.
  std::suspend_always yield_value(std::nullptr_t) {
    schedule.nextFrame = true;
    return {};
  }

  /// The last yield's instruction, brought up to date for a next-frame yield.
  WaitInstructionBox& Current();
  const std::string& OwnerName();
  const std::string& FunctionName();

  /// True when the body ended with an exception that TakeError has not yet taken.
  bool HasError() const { return schedule.failed; }
  /// The exception the body ended with, taken out of the promise: null when none, std::bad_alloc
  /// when there was no memory to keep it.
  std::exception_ptr TakeError();

  ~RoutinePromise();
  RoutinePromise(const RoutinePromise&) = delete;
  RoutinePromise& operator=(const RoutinePromise&) = delete;

  RoutineSchedule schedule;  // first: hot for the scheduler

 private:
  struct RareState;
  void SetCurrent(WaitInstruction instruction);
  RareState& Rare();
  RareState& Names();

  union {
    const char* signature_;  // until schedule.hasRare: the producing function, parsed on first use
    RareState* rare_;        // once schedule.hasRare
  };
};

/// Splits a compiler function signature ("R ns::Class::Fn(args)") into owner and name.
void ParseRoutineSignature(const char* signature, std::string& owner, std::string& name);

}  // namespace detail

inline bool Routine::MoveNext() {
  if (!handle_ || handle_.done()) return false;
  handle_.resume();
  if (handle_.promise().HasError()) [[unlikely]]
    std::rethrow_exception(handle_.promise().TakeError());
  return !handle_.done();
}

inline WaitInstructionBox& Routine::Current() { return handle_.promise().Current(); }

}  // namespace Engine
