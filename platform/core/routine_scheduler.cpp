#include "platform/core/routine_scheduler.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <variant>

#include "platform/core/component.h"
#include "platform/core/detail/routine_state.h"
#include "platform/core/log.h"

namespace Engine {
namespace {

// Tolerance for "has this much time passed": frame steps like 1/60 do not add up exactly.
constexpr double kTimeEpsilon = 1e-9;
// Entries between the one resumed and the one whose frame is fetched ahead (a few resumes cover
// one memory round trip).
constexpr std::size_t kPrefetchDistance = 16;
// Lists shorter than this are not prefetched: their frames stay in the core's cache from one
// frame to the next, or lie in order in the frame pool, where the hardware's prefetcher finds
// them (the software prefetch then costs about 2 % of a resume).
constexpr std::size_t kPrefetchFrom = 8192;

Routine EmptyBody() { co_return; }

[[gnu::cold, gnu::noinline]] void ReportFailure(RoutineState& s) {
  const auto& owner = s.body.OwnerName();
  const auto& fn = s.body.FunctionName();
  Log::Exception("Routine " + (owner.empty() ? fn : owner + "::" + fn) + ": " +
                 DescribeException(std::current_exception()));
}

[[gnu::cold, gnu::noinline]] void ReportFailure(RoutineState& s, std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (...) {
    ReportFailure(s);
  }
}

/// The hot path, the one place a routine's body is resumed: runs `frame` up to its next yield.
/// True when the body yielded a next-frame wait and was neither stopped nor finished (a body
/// that returned or failed is done; its error is read by Settle), so the caller only has to note
/// the frame; anything else goes through Settle. Reads and writes the coroutine frame only.
///
/// It leaves the `running` flag alone: resumed from a next-frame wait, a routine keeps that wait
/// while it runs, which keeps it out of the one check `running` serves outside a pass (waiters
/// resumed when a routine ends wait for a routine), and passes never nest (RunPass). Resume,
/// which runs routines in every other state, sets the flag around this call.
inline bool ResumeFrame(std::coroutine_handle<detail::RoutinePromise> frame) {
  auto& h = frame.promise().schedule;
  frame.resume();
  return !frame.done() && h.nextFrame && !h.stopped;
}

/// The schedule's key word (see RoutineSchedule): wait, end flags, next-frame flag and serial.
inline std::uint64_t KeyOf(const detail::RoutineSchedule& h) {
  using Schedule = detail::RoutineSchedule;
  static_assert(offsetof(Schedule, wait) == 0 && offsetof(Schedule, finished) == 1 &&
                offsetof(Schedule, stopped) == 2 && offsetof(Schedule, nextFrame) == 3 &&
                offsetof(Schedule, yieldSerial) == 4 && sizeof(Schedule::Wait) == 1 && sizeof(bool) == 1);
  static_assert(std::endian::native == std::endian::little);
  std::uint64_t word;
  std::memcpy(&word, &h, sizeof word);
  return word;
}

/// The key of a routine with yield serial `serial` that waits for a later frame, is alive and
/// last yielded a next-frame wait: the routine pass's common case. A routine in that state is
/// never running (Resume, the only other place a body runs, clears the wait first).
inline std::uint64_t IdleFrameKey(std::uint32_t serial) {
  return static_cast<std::uint64_t>(serial) << 32 | std::uint64_t{1} << 24 |
         static_cast<std::uint64_t>(detail::RoutineSchedule::Wait::Frame);
}

inline std::uint32_t SerialOf(std::uint64_t key) { return static_cast<std::uint32_t>(key >> 32); }

}  // namespace

RoutineScheduler::~RoutineScheduler() { Clear(); }

void RoutineScheduler::Clear() {
  main_.clear();
  fixed_.clear();
  endOfFrame_.clear();
  incoming_.clear();
}

std::shared_ptr<RoutineState> RoutineScheduler::MakeState(Routine body) {
  auto state = std::make_shared<RoutineState>();
  state->body = body.IsValid() ? std::move(body) : EmptyBody();
  state->hot = &state->body.Handle().promise().schedule;
  state->scheduler = this;
  return state;
}

RoutineHandle RoutineScheduler::Start(Routine routine, Component* owner) {
  auto state = MakeState(std::move(routine));
  if (owner) {
    // The owner's end stops the routine (Runtime::RemoveComponent, GameObject::SetActive, and
    // ~Component for an owner that dies any other way), so no resume asks about it.
    state->owner = owner;
    auto& list = owner->routines_;
    if (list.size() >= 16 && list.size() == list.capacity())
      std::erase_if(list, [](const auto& w) { return w.expired(); });
    list.push_back(state);
  }
  ++alive_;
  RoutineHandle handle(state);
  ResumeAndQueue(std::move(state));
  return handle;
}

void RoutineScheduler::End(RoutineState& state) {
  if (state.hot->finished || state.hot->stopped) return;
  --alive_;
}

std::vector<RoutineScheduler::WaitEntry>& RoutineScheduler::ListOf(WaitList list) {
  switch (list) {
    case WaitList::Fixed:
      return fixed_;
    case WaitList::EndOfFrame:
      return endOfFrame_;
    default:
      return main_;
  }
}

void RoutineScheduler::Queue(WaitList list, std::shared_ptr<RoutineState> state) {
  if (list == WaitList::None) return;
  auto& target = ListOf(list);
  const std::uint64_t key = IdleFrameKey(state->hot->yieldSerial);
  const auto frame = state->body.Handle();
  (&target == passList_ ? incoming_ : target).push_back({std::move(state), frame, key});
}

void RoutineScheduler::ResumeAndQueue(std::shared_ptr<RoutineState> state) {
  const WaitList list = Resume(*state);
  Queue(list, std::move(state));
}

RoutineScheduler::WaitList RoutineScheduler::Resume(RoutineState& s) {
  if (!s.Alive()) return WaitList::None;
  if (s.hot->wait != RoutineState::Wait::Frame) {
    s.predicate = nullptr;
    s.custom.reset();
    s.async.reset();
    s.child.reset();
  }
  s.hot->wait = RoutineState::Wait::None;
  const auto frame = s.body.Handle();
  if (!frame.done()) [[likely]] {
    s.hot->running = true;
    ResumeFrame(frame);
    s.hot->running = false;
  }
  return Settle(s);
}

RoutineScheduler::WaitList RoutineScheduler::Settle(RoutineState& s) {
  auto& promise = s.body.Handle().promise();
  bool yielded = false;
  if (promise.HasError()) [[unlikely]]
    ReportFailure(s, promise.TakeError());
  else
    yielded = !s.body.Handle().done();
  if (s.hot->stopped) return WaitList::None;
  if (yielded) [[likely]]
    return ApplyYield(s);
  End(s);
  s.hot->finished = true;
  // Whoever waits for this routine goes on at once, as if the nested body had been part of its
  // own.
  if (!s.waiters.empty()) {
    auto waiters = std::move(s.waiters);
    for (auto& weak : waiters)
      if (auto waiter = weak.lock(); waiter && waiter->Alive() && !waiter->hot->running &&
                                     waiter->hot->wait == RoutineState::Wait::Routine &&
                                     waiter->awaited.lock().get() == &s)
        ResumeAndQueue(std::move(waiter));
  }
  return WaitList::None;
}

RoutineScheduler::WaitList RoutineScheduler::ApplyYield(RoutineState& s) {
  using Wait = RoutineState::Wait;
  auto& current = s.body.Current().value;
  s.hot->yieldFrame = static_cast<std::uint32_t>(time_.frameCount);
  s.yieldPhase = static_cast<int>(phase_);
  s.yieldPhysicsStep = time_.physicsStepCount;
  ++s.hot->yieldSerial;
  if (current.index() == 0) [[likely]] {  // NextFrame, the common case
    s.hot->wait = Wait::Frame;
    s.hot->nextFrame = true;  // also for a NextFrame yielded inside a WaitInstruction
    return WaitList::Main;
  }
  std::shared_ptr<RoutineState> child;
  std::visit(
      [&](auto& instruction) {
        using T = std::decay_t<decltype(instruction)>;
        if constexpr (std::is_same_v<T, NextFrame>) {
          s.hot->wait = Wait::Frame;
        } else if constexpr (std::is_same_v<T, WaitForSeconds>) {
          s.hot->wait = Wait::Seconds;
          s.due = time_.time + instruction.seconds;
        } else if constexpr (std::is_same_v<T, WaitForSecondsRealtime>) {
          s.hot->wait = Wait::Realtime;
          s.due = time_.unscaledTime + instruction.seconds;
        } else if constexpr (std::is_same_v<T, WaitForEndOfFrame>) {
          s.hot->wait = Wait::EndOfFrame;
        } else if constexpr (std::is_same_v<T, WaitForFixedUpdate>) {
          s.hot->wait = Wait::Fixed;
        } else if constexpr (std::is_same_v<T, WaitUntil>) {
          s.hot->wait = Wait::Until;
          s.predicate = std::move(instruction.predicate);
        } else if constexpr (std::is_same_v<T, WaitWhile>) {
          s.hot->wait = Wait::While;
          s.predicate = std::move(instruction.predicate);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<CustomYieldInstruction>>) {
          s.hot->wait = Wait::Custom;
          s.custom = std::move(instruction);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<AsyncOperation>>) {
          s.hot->wait = Wait::Async;
          s.async = std::move(instruction);
        } else if constexpr (std::is_same_v<T, RoutineHandle>) {
          s.hot->wait = Wait::Routine;
          s.awaited = instruction.State();
          if (auto awaited = s.awaited.lock()) awaited->waiters.push_back(s.weak_from_this());
        } else if constexpr (std::is_same_v<T, Routine>) {
          // A nested routine runs as its own routine under the same owner; this one waits for it
          // and stopping this one stops it too.
          child = MakeState(std::move(instruction));
          // A routine that yields is not stopped, so its owner (if any) is alive.
          child->owner = s.owner;
          if (child->owner) child->owner->routines_.push_back(child);
          s.hot->wait = Wait::Routine;
          s.awaited = child;
          s.child = child;
          child->waiters.push_back(s.weak_from_this());
        }
      },
      current);
  // Nothing the instruction held stays alive in the frame while the routine waits.
  current.emplace<NextFrame>();
  if (child) {
    ++alive_;
    ResumeAndQueue(std::move(child));
    // The child may have ended at once and resumed this routine already (its serial moved on):
    // then the queue entry made for that later yield is the live one.
    if (s.hot->wait != Wait::Routine || s.awaited.lock() != s.child) return WaitList::None;
  }
  switch (s.hot->wait) {
    case Wait::Fixed:
      return WaitList::Fixed;
    case Wait::EndOfFrame:
      return WaitList::EndOfFrame;
    default:
      return WaitList::Main;
  }
}

bool RoutineScheduler::IsDue(const RoutineState& s) const {
  using Wait = RoutineState::Wait;
  // A yield is never in a later frame than now, so "not this frame" is "an earlier frame".
  const bool laterFrame = s.hot->yieldFrame != static_cast<std::uint32_t>(time_.frameCount);
  const bool beforeThisPass = laterFrame || s.yieldPhase < static_cast<int>(phase_);
  switch (s.hot->wait) {
    case Wait::Frame:
      return laterFrame;
    case Wait::Seconds:
      return laterFrame && time_.time + kTimeEpsilon >= s.due;
    case Wait::Realtime:
      return laterFrame && time_.unscaledTime + kTimeEpsilon >= s.due;
    case Wait::Until:
      return laterFrame && s.predicate && s.predicate();
    case Wait::While:
      return laterFrame && !(s.predicate && s.predicate());
    case Wait::Custom:
      return laterFrame && !(s.custom && s.custom->KeepWaiting());
    case Wait::Async:
      return beforeThisPass && (!s.async || s.async->IsDone());
    case Wait::Routine: {
      auto awaited = s.awaited.lock();
      return beforeThisPass && (!awaited || !awaited->Alive());
    }
    case Wait::Fixed:
      return s.yieldPhysicsStep < time_.physicsStepCount;
    case Wait::EndOfFrame:
      return beforeThisPass;
    default:
      return false;
  }
}

template <bool kPrefetch>
[[gnu::always_inline]] inline bool RoutineScheduler::StepMain(WaitEntry* entry, const WaitEntry* end,
                                                              std::uint32_t frameCount) {
  // Ask for a frame a few entries ahead so its line is in cache by the time we get there.
  if (kPrefetch && end - entry > static_cast<std::ptrdiff_t>(kPrefetchDistance))
    __builtin_prefetch(entry[kPrefetchDistance].frame.address());
  auto& h = entry->frame.promise().schedule;
  // The common case in the loop itself: a current entry of an idle routine whose next frame has
  // come, which yields the next frame again. After the step only the two flags the step can
  // change are read, each on its own: the body has just stored the next-frame flag, and a
  // wider load over it would wait for that store to reach the cache. An ended body clears the
  // flag, any other yield clears it, a stop sets `stopped`; the wait and serial change only
  // outside the routine's own step.
  if (KeyOf(h) == entry->key && h.yieldFrame != frameCount) [[likely]] {
    entry->frame.resume();
    if (h.nextFrame && !h.stopped) [[likely]] {
      h.yieldFrame = frameCount;
      return true;
    }
    return AfterStep(*entry, WaitList::Main);
  }
  return Visit(*entry, WaitList::Main);
}

template <bool kPrefetch>
RoutineScheduler::WaitEntry* RoutineScheduler::WalkMain(WaitEntry* entry, WaitEntry* const end) {
  const auto frameCount = static_cast<std::uint32_t>(time_.frameCount);
  // Up to the first entry that leaves the list nothing moves, so this loop keeps no write
  // position; the second one compacts the rest behind it.
  for (; entry != end; ++entry)
    if (!StepMain<kPrefetch>(entry, end, frameCount)) [[unlikely]]
      break;
  if (entry == end) return end;
  WaitEntry* out = entry;
  for (++entry; entry != end; ++entry)
    if (StepMain<kPrefetch>(entry, end, frameCount)) *out++ = std::move(*entry);
  return out;
}

void RoutineScheduler::RunPass(Pass pass) {
  const WaitList which = pass == Pass::Fixed        ? WaitList::Fixed
                         : pass == Pass::EndOfFrame ? WaitList::EndOfFrame
                                                    : WaitList::Main;
  if (passList_) [[unlikely]] {
    // A body that steps the runtime: its own routine is mid-step, so no pass may run here.
    Log::Error("Routine pass skipped: the runtime was stepped from inside a routine");
    return;
  }
  auto& list = ListOf(which);
  // Walk the entries queued before the pass, compacting in place: a routine that waits in this
  // same list again keeps its slot; anything queued into it meanwhile waits in incoming_.
  passList_ = &list;
  // Nothing is added to `list` during the pass (see Queue), and the frame's count stays put.
  WaitEntry* const begin = list.data();
  WaitEntry* const end = begin + list.size();
  WaitEntry* out = begin;  // entries before it stay in the list
  if (which != WaitList::Main) {
    // The physics-step and end-of-frame lists: short, every entry through Visit.
    for (WaitEntry* entry = begin; entry != end; ++entry)
      if (Visit(*entry, which)) {
        if (out != entry) *out = std::move(*entry);
        ++out;
      }
  } else {
    out = list.size() >= kPrefetchFrom ? WalkMain<true>(begin, end) : WalkMain<false>(begin, end);
  }
  const std::size_t kept = static_cast<std::size_t>(out - begin);
  list.resize(kept);
  passList_ = nullptr;
  for (auto& e : incoming_) list.push_back(std::move(e));
  incoming_.clear();
}

bool RoutineScheduler::AfterStep(WaitEntry& entry, WaitList which) {
  entry.frame.promise().schedule.wait = RoutineState::Wait::None;
  RoutineState& s = *entry.state;
  const WaitList next = Settle(s);
  if (next == WaitList::None) return false;
  entry.key = IdleFrameKey(s.hot->yieldSerial);
  if (next == which) return true;
  Queue(next, std::move(entry.state));
  return false;
}

bool RoutineScheduler::Visit(WaitEntry& entry, WaitList which) {
  auto& h = entry.frame.promise().schedule;
  if (SerialOf(entry.key) != h.yieldSerial) return false;  // stale: a later entry is the live one
  const auto frameCount = static_cast<std::uint32_t>(time_.frameCount);
  bool due = false;
  if (!h.Alive() || h.running) {
    return false;
  } else if (h.wait == RoutineState::Wait::Frame) {
    due = h.yieldFrame != frameCount;
  } else {
    try {
      due = IsDue(*entry.state);
    } catch (const std::exception& e) {
      Log::Exception(std::string("Routine wait condition: ") + e.what());
      End(*entry.state);
      h.finished = true;
      return false;
    }
  }
  if (!due) return true;
  if (h.wait == RoutineState::Wait::Frame) {
    // Alive and waiting means suspended at a yield. The wait kind and serial stay as they are
    // while it runs and when it waits for the next frame again: no other entry can carry this
    // serial (every other way of re-queuing a routine yields through ApplyYield, which moves
    // it on), so the entry stays valid and untouched.
    if (!ResumeFrame(entry.frame)) return AfterStep(entry, which);
    h.yieldFrame = frameCount;
    if (which == WaitList::Main) return true;
    RoutineState& s = *entry.state;
    s.yieldPhase = static_cast<int>(phase_);
    s.yieldPhysicsStep = time_.physicsStepCount;
    Queue(WaitList::Main, std::move(entry.state));
    return false;
  }
  const WaitList next = Resume(*entry.state);
  if (next == WaitList::None) return false;
  entry.key = IdleFrameKey(h.yieldSerial);
  if (next == which) return true;
  Queue(next, std::move(entry.state));
  return false;
}

void RoutineScheduler::Stop(RoutineState& state) {
  for (auto* s = &state; s; s = s->child.get()) {
    End(*s);
    s->hot->stopped = true;
  }
}

void RoutineScheduler::StopOwnedBy(const Component& owner) {
  auto list = std::move(const_cast<Component&>(owner).routines_);
  for (auto& weak : list)
    if (auto s = weak.lock()) Stop(*s);
}

}  // namespace Engine
