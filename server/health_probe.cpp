/*
 * Answers health checks from one background thread. Check queues a callback under mutex_ and wakes
 * Loop, which takes the whole queue at once, asks the database unless its last result is recent,
 * and gives that one result to each callback. Stop joins the thread, so it must not be called from
 * a callback running on it.
 */
#include "server/health_probe.h"

#include <memory>
#include <optional>
#include <utility>

#include "server/tracker_store.h"

namespace Tracker {

HealthProbe::HealthProbe(std::string dbLocation) : dbLocation_(std::move(dbLocation)) {
  thread_ = std::thread([this] { Loop(); });
}

HealthProbe::~HealthProbe() { Stop(); }

void HealthProbe::Check(std::function<void(bool up)> done) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      waiting_.push_back(std::move(done));
      changed_.notify_one();
      return;
    }
  }
  done(false);
}

void HealthProbe::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void HealthProbe::Loop() {
  using Clock = std::chrono::steady_clock;
  std::unique_ptr<TrackerStore> store;
  std::optional<Clock::time_point> askedAt;
  bool up = false;
  for (;;) {
    std::deque<std::function<void(bool)>> answer;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      answer.swap(waiting_);
      if (stopping_) {
        lock.unlock();
        for (auto& done : answer) done(false);
        return;
      }
    }
    if (!askedAt || Clock::now() - *askedAt > kFresh) {
      // Stamped before the query and kept on failure too, so a database that is down is also asked
      // only once per kFresh.
      askedAt = Clock::now();
      try {
        // A lost connection is re-opened by the store itself on a later query.
        if (!store) store = TrackerStore::Open(dbLocation_, /*readOnly=*/true);
        up = store->Query("SELECT 1 AS up").size() == 1;
      } catch (const std::exception&) {
        up = false;
      }
    }
    // mutex_ is free here, so a callback may call Check again.
    for (auto& done : answer) done(up);
  }
}

}  // namespace Tracker
