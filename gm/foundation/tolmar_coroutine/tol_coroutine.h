#pragma once
/// One routine registered with the CoroutineController: wraps the caller's routine in a
/// stepping wrapper that can be stopped between steps and reports its end.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/event.h"
#include "platform/core/routine.h"

namespace TolmarCoroutine {

/// A registered routine. Shared: the registry and the running wrapper each hold it, so it
/// outlives its registration until the wrapper has delivered its finish.
class TolCoroutine : public std::enable_shared_from_this<TolCoroutine> {
 public:
  /// Raised by the wrapper when it ends: (this routine, isStopped).
  Engine::Event<TolCoroutine&, bool> Finished;
  /// The caller's completion callback (may be empty); gets isStopped.
  std::function<void(bool)> Callback;
  /// The registry key.
  std::string Key;

  /// Stores the key, the routine (may be absent) and the callback; not running, not stopped.
  TolCoroutine(std::string key, Engine::Routine routine, std::function<void(bool)> onFinished = {});

  /// Marks the routine running and has the worker run the stepping wrapper. The wrapped
  /// routine's first step runs one frame later.
  void Start();
  /// Clears the running flag and marks it stopped, without touching the registry (the
  /// controller's StopCoroutine is the normal way to stop). The wrapped routine is never
  /// stepped again; the finish arrives when its pending wait is over.
  void Stop();
  /// True from Start until the routine ends or is stopped.
  bool Running() const { return _running; }
  /// True once stopped.
  bool Stopped() const { return _stopped; }
  /// The wrapped routine (absent for a routine started without one).
  const Engine::Routine& Routine() const { return routine_; }

 private:
  friend class CoroutineController;
  static Engine::Routine SteppingWrapper(std::shared_ptr<TolCoroutine> self);

  Engine::Routine routine_;
  bool _running = false;
  bool _stopped = false;
  Engine::EventToken finishedToken_ = 0;  // the controller's handler on Finished
};

}  // namespace TolmarCoroutine
