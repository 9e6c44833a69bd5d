#pragma once
/// Routines: frame-stepped tasks written as C++20 coroutines that `co_yield` wait instructions.
///
///   Engine::Routine Blink(Engine::Image& image) {
///     for (;;) {
///       co_yield Engine::WaitForSeconds{0.5};
///       ...
///     }
///   }
///   component.StartRoutine(Blink(image));
///
/// A routine body is lazy: nothing runs until the runtime (or a wrapper stepping it by hand with
/// MoveNext) resumes it. Starting one through the runtime runs it at once up to its first yield.
/// Every routine records the function that produced it (owner class and function name) so that
/// library code can derive a stable identity from "which method made this".

#include <bit>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#if __has_include(<source_location>)
#include <source_location>
#endif
#include <string>
#include <utility>
#include <variant>

#include "platform/core/async_operation.h"

namespace Engine {

struct RoutinePromise;
struct RoutineState;

namespace detail {
/// The runtime's per-routine fields that every routine pass reads. They live at the start of the
/// promise, i.e. in the coroutine frame right after its resume pointer, so a pass over
/// next-frame waits touches only the wait entry and the frame.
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
  bool running = false;  // inside a step right now
  bool owned = false;
  bool nextFrame = false;  // the last yield was a next-frame wait (not yet written to `current`)
  // Outside Flags(): the promise's own bookkeeping, kept in what would be padding.
  bool hasRare = false;  // the promise's out-of-line state exists
  bool failed = false;   // the body ended with an exception (the promise holds it)

  bool Alive() const { return !finished && !stopped; }

  /// The flags from `wait` to `nextFrame` as one word, in memory order (byte 0 is `wait`).
  std::uint64_t Flags() const {
    static_assert(offsetof(RoutineSchedule, finished) == offsetof(RoutineSchedule, wait) + 1 &&
                  offsetof(RoutineSchedule, stopped) == offsetof(RoutineSchedule, wait) + 2 &&
                  offsetof(RoutineSchedule, running) == offsetof(RoutineSchedule, wait) + 3 &&
                  offsetof(RoutineSchedule, owned) == offsetof(RoutineSchedule, wait) + 4 &&
                  offsetof(RoutineSchedule, nextFrame) == offsetof(RoutineSchedule, wait) + 5 &&
                  sizeof(RoutineSchedule) >= offsetof(RoutineSchedule, wait) + 8 && sizeof(RoutineSchedule) == 24);
    static_assert(std::endian::native == std::endian::little);
    std::uint64_t word;  // the two bytes after nextFrame (hasRare, failed) are masked off
    std::memcpy(&word, reinterpret_cast<const unsigned char*>(this) + offsetof(RoutineSchedule, wait), sizeof word);
    return word & 0xFFFF'FFFF'FFFFull;
  }
  /// Flags() of a routine that is alive, not running, owned by no object and waits for a later
  /// frame (whatever its last yield was): the routine pass's common case.
  static constexpr std::uint64_t kIdleFrameWait = static_cast<std::uint64_t>(Wait::Frame);
  /// Mask of the flags kIdleFrameWait fixes (all but nextFrame).
  static constexpr std::uint64_t kIdleMask = 0xFF'FFFF'FFFFull;
};
}  // namespace detail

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
  using promise_type = RoutinePromise;

  Routine() = default;
  explicit Routine(std::coroutine_handle<RoutinePromise> handle) : handle_(handle) {}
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
  std::coroutine_handle<RoutinePromise> Handle() const { return handle_; }

 private:
  std::coroutine_handle<RoutinePromise> handle_;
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

/// Coroutine promise of Routine. The constructor records the producing function.
struct RoutinePromise {
  /// The default argument is evaluated inside the coroutine function being called, so `where`
  /// names that function.
#if defined(__cpp_lib_source_location)
  explicit RoutinePromise(std::source_location where = std::source_location::current())
      : RoutinePromise(where.function_name(), 0) {}
#else
  // Compilers whose standard library lacks std::source_location (clang 14 with libstdc++ 12):
  // the bare function name, without its class, so routine names lose their owner there.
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

  template <class T>
  requires std::is_constructible_v<WaitInstruction, T&&> std::suspend_always yield_value(T&& instruction) {
    if constexpr (std::is_same_v<std::decay_t<T>, NextFrame>) {
      schedule.nextFrame = true;
    } else {
      Rare().current.value = WaitInstruction(std::forward<T>(instruction));
      schedule.nextFrame = false;
    }
    return {};
  }
  /// `co_yield nullptr` waits for the next frame.
  std::suspend_always yield_value(std::nullptr_t) {
    schedule.nextFrame = true;
    return {};
  }

  /// The last yield's instruction. A next-frame yield only sets a flag, so the common yield
  /// stays on the frame's first cache line; the variant is brought up to date when asked.
  WaitInstructionBox& Current() {
    auto& current = Rare().current;
    if (schedule.nextFrame && current.value.index() != 0) current.value.template emplace<NextFrame>();
    return current;
  }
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

  // Kept to 32 bytes so that a small routine's whole frame (its header, this promise and the
  // body's own state) takes 80 bytes, not 96, and a routine pass walks that much less memory:
  // the schedule and one word that holds the producing function until something rare (a
  // non-next-frame yield, a name query, an exception) brings the out-of-line state, which then
  // keeps the function.
  detail::RoutineSchedule schedule;  // first: hot for the scheduler

 private:
  struct RareState {
    const char* signature = nullptr;
    WaitInstructionBox current;
    std::exception_ptr error;
    bool namesParsed = false;
    std::string ownerName;
    std::string functionName;
  };
  RareState& Rare();
  RareState& Names();

  union {
    const char* signature_;  // until schedule.hasRare: the producing function, parsed on first use
    RareState* rare_;        // once schedule.hasRare
  };
};
static_assert(sizeof(RoutinePromise) == 32, "the promise is the schedule and one word (see above)");

inline bool Routine::MoveNext() {
  if (!handle_ || handle_.done()) return false;
  handle_.resume();
  if (handle_.promise().HasError()) [[unlikely]]
    std::rethrow_exception(handle_.promise().TakeError());
  return !handle_.done();
}

inline WaitInstructionBox& Routine::Current() { return handle_.promise().Current(); }

namespace detail {
/// Splits a compiler function signature ("R ns::Class::Fn(args)") into owner and name.
void ParseRoutineSignature(const char* signature, std::string& owner, std::string& name);
}  // namespace detail

}  // namespace Engine
