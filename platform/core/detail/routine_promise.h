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
/// next-frame waits touches only the wait entry and the frame. The first eight bytes are the
/// pass's key: the wait, the two end flags, the next-frame flag and the yield serial, which the
/// scheduler compares with its entry's copy in one load before and one after a resume
/// (routine_scheduler.cpp), so they stay together and in this order.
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
  Wait wait = Wait::None;
  bool finished = false;
  bool stopped = false;
  bool nextFrame = false;  // the last yield was a next-frame wait (cleared when the body ends)
  // Bumped by every yield; wait-list entries that carry an older one are stale. It wraps after
  // 2^32 yields, far more than a routine makes while a stale entry of it lasts (until the next
  // pass over its list).
  std::uint32_t yieldSerial = 0;
  // The frame of the last yield, counted modulo 2^32 (over two years at 60 frames a second):
  // the scheduler compares it for equality with the current count only, so a wait that lasts
  // exactly a multiple of that many frames is resumed one frame late.
  std::uint32_t yieldFrame = 0;
  bool running = false;  // inside a step right now (never while waiting for the next frame)
  bool hasRare = false;  // the promise's out-of-line state exists
  bool failed = false;   // the body ended with an exception (the promise holds it)

  bool Alive() const { return !finished && !stopped; }
};

/// A routine's owner where the compiler names functions without their class (see below).
inline constexpr const char* kUnknownRoutineOwner = "?";

/// Coroutine promise of Routine. The constructor records the producing function.
///
/// Kept to 24 bytes so that a small routine's whole frame (its header, this promise and the
/// state of a body that keeps one pointer across its yields) fits one 64-byte cache line, which the frame pool
/// lines it up with (block_pool.h): a routine pass touches one line per routine. It holds the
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
  /// An ended body no longer waits for a frame: the pass's key test after a resume sees that
  /// without asking whether the frame is done.
  std::suspend_always final_suspend() noexcept {
    schedule.nextFrame = false;
    return {};
  }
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
