/*
 * Keeps actions in a map sorted by due time, from which one thread takes the earliest, sleeping
 * until it is due or until After() or Stop() wakes it.
 */
#include "server/delay_queue.h"

#include <vector>

namespace Tracker {

// thread_ is declared last, so the mutex, map and flag exist before Run() uses them.
DelayQueue::DelayQueue() : thread_([this] { Run(); }) {}

DelayQueue::~DelayQueue() { Stop(); }

void DelayQueue::After(int ms, Action action) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      pending_.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), std::move(action));
      wake_.notify_one();
      return;
    }
  }
  // Runs on the caller's thread, after the lock is released.
  action(true);
}

void DelayQueue::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void DelayQueue::Run() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (stopping_) break;
    if (pending_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto due = pending_.begin()->first;
    if (std::chrono::steady_clock::now() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    Action action = std::move(pending_.begin()->second);
    pending_.erase(pending_.begin());
    // Unlocked, so an action may call After() without deadlock.
    lock.unlock();
    action(false);
    lock.lock();
  }
  std::vector<Action> left;
  for (auto& [due, action] : pending_) left.push_back(std::move(action));
  pending_.clear();
  lock.unlock();
  for (Action& action : left) action(true);
}

}  // namespace Tracker
