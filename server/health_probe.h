#pragma once
/// Whether the tracker's database answers, for "GET /healthz" and the metrics: a probe asks it
/// "SELECT 1" over a read-only connection of its own, on a thread of its own, so neither the
/// event loops nor the writers wait for it. Answers younger than a fraction of a second are
/// reused, so a flood of health checks costs the database one query per interval.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Tracker {

class HealthProbe {
 public:
  /// How long one probe's answer is reused.
  static constexpr auto kFresh = std::chrono::milliseconds(200);

  /// `dbLocation` is the tracker's --db; the connection opens on the first check.
  explicit HealthProbe(std::string dbLocation);
  ~HealthProbe();
  HealthProbe(const HealthProbe&) = delete;
  HealthProbe& operator=(const HealthProbe&) = delete;

  /// Calls `done` once, on the probe's thread (or at once when stopping: false), with whether
  /// the database answered.
  void Check(std::function<void(bool up)> done);
  /// Answers what waits (false) and ends the thread. Idempotent.
  void Stop();

 private:
  void Loop();

  std::string dbLocation_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void(bool)>> waiting_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace Tracker
