#pragma once
/// The runtime's routine scheduler: the routines started on one runtime, the lists they wait in
/// and the passes that resume them. Internal to platform/core; code starts and stops routines
/// through Component::StartRoutine, Runtime::StartRoutine and RoutineHandle (routine.h).
///
/// A routine waits in one of three lists, by the pass that can resume it: the main pass after
/// the per-frame hooks, the pass after each physics step, and the end-of-frame pass. An entry
/// carries the routine's yield serial; a routine that yields again moves its serial on, so an
/// older entry for it is skipped (stale). A next-frame wait that yields a next-frame wait again
/// keeps its entry, touching only the entry and the coroutine frame: that is the hot path, and
/// it is written once (ResumeFrame).

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/core/frame_phase.h"
#include "platform/core/routine.h"
#include "platform/core/time_state.h"

namespace Engine {

class Component;
struct RoutineState;

class RoutineScheduler {
 public:
  /// The pass that resumes a routine.
  enum class Pass { Main, Fixed, EndOfFrame };

  /// Reads the frame's time and phase from the runtime that owns it (both outlive the scheduler).
  RoutineScheduler(const TimeState& time, const FramePhase& phase) : time_(time), phase_(phase) {}
  RoutineScheduler(const RoutineScheduler&) = delete;
  RoutineScheduler& operator=(const RoutineScheduler&) = delete;
  ~RoutineScheduler();

  /// Starts `routine` owned by `owner` (null: by no object) and runs it up to its first yield.
  RoutineHandle Start(Routine routine, Component* owner);
  /// Resumes every routine of `pass` that is due; routines queued meanwhile wait for the next pass.
  void RunPass(Pass pass);
  /// Stops `state` and the nested routine it waits for: neither is resumed again.
  void Stop(RoutineState& state);
  /// Stops every routine `owner` owns.
  void StopOwnedBy(const Component& owner);
  /// Routines that have neither ended nor been stopped.
  std::size_t RunningCount() const { return alive_; }
  /// Drops every queued entry (the runtime is shutting down).
  void Clear();

 private:
  struct WaitEntry {
    std::shared_ptr<RoutineState> state;
    std::coroutine_handle<detail::RoutinePromise> frame;  // state->body's, read without touching state
    std::uint64_t key;  // the schedule's key word while the routine idles in a next-frame wait
  };
  enum class WaitList { None, Main, Fixed, EndOfFrame };

  /// Resumes one step outside the hot path; returns the list the routine now waits in (None:
  /// it ended or stopped). Nested routines it starts are queued by this call.
  WaitList Resume(RoutineState& state);
  /// The pass's handling of `entry` outside its common case; true when the entry stays in the
  /// pass's list (`which`).
  bool Visit(WaitEntry& entry, WaitList which);
  /// The main pass over entries [entry, end): returns the end of those that stay.
  template <bool kPrefetch>
  WaitEntry* WalkMain(WaitEntry* entry, WaitEntry* end);
  /// One entry of the main pass; true when it stays in the list.
  template <bool kPrefetch>
  bool StepMain(WaitEntry* entry, const WaitEntry* end, std::uint32_t frameCount);
  /// After a next-frame wait's step that did not end in a plain next-frame yield; true as Visit.
  bool AfterStep(WaitEntry& entry, WaitList which);
  /// What follows a step that was not a plain next-frame yield.
  WaitList Settle(RoutineState& state);
  WaitList ApplyYield(RoutineState& state);
  /// Resumes and queues `state` (outside a pass, or for a routine not in the pass's list).
  void ResumeAndQueue(std::shared_ptr<RoutineState> state);
  void Queue(WaitList list, std::shared_ptr<RoutineState> state);
  std::vector<WaitEntry>& ListOf(WaitList list);
  bool IsDue(const RoutineState& state) const;
  std::shared_ptr<RoutineState> MakeState(Routine body);
  void End(RoutineState& state);

  const TimeState& time_;
  const FramePhase& phase_;
  // Routines by the pass that can resume them; entries go stale when the routine yields again.
  std::vector<WaitEntry> main_;
  std::vector<WaitEntry> fixed_;
  std::vector<WaitEntry> endOfFrame_;
  std::vector<WaitEntry>* passList_ = nullptr;  // the list a pass is walking
  std::vector<WaitEntry> incoming_;             // queued into passList_ during the pass
  std::size_t alive_ = 0;
};

}  // namespace Engine
