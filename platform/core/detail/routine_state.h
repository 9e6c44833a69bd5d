#pragma once
// Internal: the runtime's record of one started routine.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/core/object.h"
#include "platform/core/routine.h"

namespace Engine {

class Component;
class Runtime;

struct RoutineState : std::enable_shared_from_this<RoutineState> {
  enum class Wait : std::uint8_t { None, Frame, Seconds, Realtime, EndOfFrame, Fixed, Until, While,
                                   Custom, Async, Routine };

  // Hot fields first: a pass over next-frame waits touches only this cache line and the
  // coroutine frame.
  Routine body;
  std::uint64_t yieldSerial = 0;  // bumped by every yield; older wait-list entries are stale
  std::uint64_t yieldFrame = 0;
  std::uint64_t yieldPhysicsStep = 0;
  int yieldPhase = 0;
  Wait wait = Wait::None;
  bool finished = false;
  bool stopped = false;
  bool running = false;  // inside MoveNext right now
  bool owned = false;

  Runtime* runtime = nullptr;
  Component* owner = nullptr;  // valid while ownerLife has not expired
  std::weak_ptr<const Object> ownerLife;
  double due = 0;                       // Seconds / Realtime
  std::function<bool()> predicate;      // Until / While
  std::shared_ptr<CustomYieldInstruction> custom;
  std::shared_ptr<AsyncOperation> async;
  std::weak_ptr<RoutineState> awaited;  // Routine: the routine waited for
  std::shared_ptr<RoutineState> child;  // a nested routine this one started (stopped with it)
  std::vector<std::weak_ptr<RoutineState>> waiters;  // routines waiting for this one to end

  bool Alive() const { return !finished && !stopped; }
};

}  // namespace Engine
