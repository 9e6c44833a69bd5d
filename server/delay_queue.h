#pragma once
/// Actions run after a delay on one timer thread, so a delayed answer holds no request thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace Tracker {

/// One thread that runs each action when its time comes. Stop() runs the pending ones at once
/// with `stopped` true, so every action runs exactly once.
class DelayQueue {
 public:
  /// An action; `stopped` tells that it runs early because the queue stops.
  using Action = std::function<void(bool stopped)>;

  DelayQueue();
  ~DelayQueue();
  DelayQueue(const DelayQueue&) = delete;
  DelayQueue& operator=(const DelayQueue&) = delete;

  /// Runs `action` on the timer thread `ms` milliseconds from now (at once with `stopped` true
  /// after Stop()).
  void After(int ms, Action action);
  /// Runs every pending action with `stopped` true and ends the thread. Idempotent.
  void Stop();

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<std::chrono::steady_clock::time_point, Action> pending_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace Tracker
