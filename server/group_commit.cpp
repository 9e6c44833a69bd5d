/*
 * Moves jobs from a shared queue into database transactions and reports each outcome through the
 * job's callback. A writer takes what has piled up, up to the batch limit, so batches grow by
 * themselves while a commit is running. The mutex covers the queue, the idle count and the stop
 * flag; storing and callbacks run outside it, so submitters never wait for the database.
 */
#include "server/group_commit.h"

#include <vector>

namespace Tracker {

GroupCommitter::GroupCommitter(TrackerStore& store) : GroupCommitter(std::vector<TrackerStore*>{&store}) {}

GroupCommitter::GroupCommitter(const std::vector<TrackerStore*>& stores) {
  for (TrackerStore* store : stores) threads_.emplace_back([this, store] { Run(*store); });
}

GroupCommitter::~GroupCommitter() { Stop(); }

void GroupCommitter::Submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      queue_.push_back(std::move(job));
      // A writer that is not waiting looks at the queue again before it sleeps, so skipping the
      // wake-up loses no job.
      if (idle_ > 0) wake_.notify_one();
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
  wake_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void GroupCommitter::Run(TrackerStore& store) {
  std::vector<Job> batch;
  std::vector<char> applied;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      // The wait ends with an empty queue just when stopping, so jobs queued before Stop() are
      // still stored.
      if (queue_.empty()) return;  // stopping and nothing left
      while (!queue_.empty() && batch.size() < kMaxBatch) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    applied.assign(batch.size(), 0);
    bool committed = CommitTogether(store, batch);
    if (committed) {
      applied.assign(batch.size(), 1);
    } else {
      committed = CommitEachInASavepoint(store, batch, applied);
    }
    // When the second commit fails, applied may still hold 1 for rolled back jobs; committed
    // overrides it.
    for (std::size_t i = 0; i < batch.size(); ++i) batch[i].done(committed && applied[i]);
    batch.clear();
  }
}

bool GroupCommitter::CommitTogether(TrackerStore& store, std::vector<Job>& batch) {
  try {
    TrackerStore::Transaction transaction(store);
    for (Job& job : batch) job.apply(store);
    transaction.Commit();
    return true;
  } catch (const std::exception&) {
    return false;  // rolled back; the batch runs again, one savepoint per request
  }
}

bool GroupCommitter::CommitEachInASavepoint(TrackerStore& store, std::vector<Job>& batch, std::vector<char>& applied) {
  try {
    TrackerStore::Transaction transaction(store);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      try {
        TrackerStore::Savepoint savepoint(store);
        batch[i].apply(store);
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
