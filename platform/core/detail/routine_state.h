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

struct RoutineState {
  enum class Wait { None, Frame, Seconds, Realtime, EndOfFrame, Fixed, Until, While, Custom,
                    Async, Routine };

  Routine body;
  Runtime* runtime = nullptr;
  Component* owner = nullptr;           // valid while ownerLife has not expired
  std::weak_ptr<const Object> ownerLife;
  bool owned = false;

  Wait wait = Wait::None;
  double due = 0;                       // Seconds / Realtime
  std::uint64_t yieldFrame = 0;
  int yieldPhase = 0;
  std::uint64_t yieldPhysicsStep = 0;
  std::function<bool()> predicate;      // Until / While
  std::shared_ptr<CustomYieldInstruction> custom;
  std::shared_ptr<AsyncOperation> async;
  std::weak_ptr<RoutineState> awaited;  // Routine: the routine waited for
  std::shared_ptr<RoutineState> child;  // a nested routine this one started (stopped with it)
  std::vector<std::weak_ptr<RoutineState>> waiters;  // routines waiting for this one to end

  bool finished = false;
  bool stopped = false;
  bool running = false;                 // inside MoveNext right now

  bool Alive() const { return !finished && !stopped; }
};

}  // namespace Engine
