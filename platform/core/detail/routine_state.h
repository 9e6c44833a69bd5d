#pragma once
// Internal: the runtime's record of one started routine.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/core/object.h"
#include "platform/core/routine.h"

namespace Engine {

class Component;
class RoutineScheduler;

struct RoutineState : std::enable_shared_from_this<RoutineState> {
  using Wait = detail::RoutineSchedule::Wait;

  Routine body;                            // always a valid coroutine (an absent one is replaced by an empty body)
  detail::RoutineSchedule* hot = nullptr;  // body's promise: wait, serial, flags
  std::uint64_t yieldPhysicsStep = 0;
  int yieldPhase = 0;

  RoutineScheduler* scheduler = nullptr;  // the one that started it
  Component* owner = nullptr;             // null: owned by no object; its end stops this routine
  double due = 0;                         // Seconds / Realtime
  std::function<bool()> predicate;        // Until / While
  std::shared_ptr<CustomYieldInstruction> custom;
  std::shared_ptr<AsyncOperation> async;
  std::weak_ptr<RoutineState> awaited;               // Routine: the routine waited for
  std::shared_ptr<RoutineState> child;               // a nested routine this one started (stopped with it)
  std::vector<std::weak_ptr<RoutineState>> waiters;  // routines waiting for this one to end

  bool Alive() const { return hot->Alive(); }
};

}  // namespace Engine
