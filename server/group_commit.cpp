#include "server/group_commit.h"

#include <vector>

namespace Tracker {

GroupCommitter::GroupCommitter(TrackerStore& store) : store_(store), thread_([this] { Run(); }) {}

GroupCommitter::~GroupCommitter() { Stop(); }

void GroupCommitter::Submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      queue_.push_back(std::move(job));
      if (queue_.size() == 1) wake_.notify_one();
      return;
    }
  }
  job.done(false);
}

void GroupCommitter::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void GroupCommitter::Run() {
  std::vector<Job> batch;
  std::vector<char> applied;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and nothing left
      while (!queue_.empty() && batch.size() < kMaxBatch) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    applied.assign(batch.size(), 0);
    bool committed = CommitTogether(batch);
    if (committed) {
      applied.assign(batch.size(), 1);
    } else {
      committed = CommitEachInASavepoint(batch, applied);
    }
    for (std::size_t i = 0; i < batch.size(); ++i) batch[i].done(committed && applied[i]);
    batch.clear();
  }
}

bool GroupCommitter::CommitTogether(std::vector<Job>& batch) {
  try {
    TrackerStore::Transaction transaction(store_);
    for (Job& job : batch) job.apply(store_);
    transaction.Commit();
    return true;
  } catch (const std::exception&) {
    return false;  // rolled back; the batch runs again, one savepoint per request
  }
}

bool GroupCommitter::CommitEachInASavepoint(std::vector<Job>& batch, std::vector<char>& applied) {
  try {
    TrackerStore::Transaction transaction(store_);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      try {
        TrackerStore::Savepoint savepoint(store_);
        batch[i].apply(store_);
        savepoint.Release();
        applied[i] = 1;
      } catch (const std::exception&) {
        applied[i] = 0;  // undone by the savepoint; the request is answered as not stored
      }
    }
    transaction.Commit();
    return true;
  } catch (const std::exception&) {
    return false;  // the batch is rolled back; every request of it is answered as not stored
  }
}

}  // namespace Tracker
