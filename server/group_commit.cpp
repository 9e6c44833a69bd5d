#include "server/group_commit.h"

#include <utility>
#include <vector>

namespace Tracker {

GroupCommitter::GroupCommitter(TrackerStore& store) : GroupCommitter(std::vector<TrackerStore*>{&store}) {}

GroupCommitter::GroupCommitter(const std::vector<TrackerStore*>& stores, Settings settings)
    : settings_(std::move(settings)) {
  for (TrackerStore* store : stores) threads_.emplace_back([this, store] { Run(*store); });
}

GroupCommitter::~GroupCommitter() { Stop(); }

void GroupCommitter::Submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      const bool first = queue_.empty();
      if (first) firstQueuedAt_ = std::chrono::steady_clock::now();
      queue_.push_back(std::move(job));
      // A writer starts on the first request (or its window), and ends a window early when full.
      if (idle_ > 0 && (first || queue_.size() == kMaxBatch)) wake_.notify_all();
      return;
    }
  }
  job.done(Outcome::Unavailable);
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
      // The window is waited only while another writer is committing: with the database idle
      // a request goes at once, and under load the batches grow.
      const bool othersCommitting = static_cast<int>(threads_.size()) > idle_;
      if (settings_.window.count() > 0 && !stopping_ && othersCommitting) {
        wake_.wait_until(lock, firstQueuedAt_ + settings_.window,
                         [this] { return stopping_ || queue_.empty() || queue_.size() >= kMaxBatch; });
      }
      --idle_;
      if (queue_.empty()) {
        if (stopping_) return;  // stopping and nothing left
        continue;               // another writer took the batch
      }
      while (!queue_.empty() && batch.size() < kMaxBatch) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    if (settings_.onBatch) settings_.onBatch(batch.size());
    applied.assign(batch.size(), 0);
    Outcome outcome = CommitTogether(store, batch);
    if (outcome == Outcome::Stored) {
      applied.assign(batch.size(), 1);
    } else if (outcome == Outcome::Failed) {
      outcome = CommitEachInASavepoint(store, batch, applied);
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      batch[i].done(outcome != Outcome::Stored ? outcome : applied[i] ? Outcome::Stored : Outcome::Failed);
    }
    batch.clear();
  }
}

GroupCommitter::Outcome GroupCommitter::CommitTogether(TrackerStore& store, std::vector<Job>& batch) {
  try {
    TrackerStore::Transaction transaction(store);
    for (Job& job : batch) job.apply(store);
    transaction.Commit();
    return Outcome::Stored;
  } catch (const StoreUnavailable&) {
    return Outcome::Unavailable;  // no point in running it again one by one
  } catch (const std::exception&) {
    return Outcome::Failed;  // rolled back; the batch runs again, one savepoint per request
  }
}

GroupCommitter::Outcome GroupCommitter::CommitEachInASavepoint(TrackerStore& store, std::vector<Job>& batch,
                                                               std::vector<char>& applied) {
  try {
    TrackerStore::Transaction transaction(store);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      try {
        TrackerStore::Savepoint savepoint(store);
        batch[i].apply(store);
        savepoint.Release();
        applied[i] = 1;
      } catch (const StoreUnavailable&) {
        throw;  // the transaction is gone with the connection
      } catch (const std::exception&) {
        applied[i] = 0;  // undone by the savepoint; the request is answered as not stored
      }
    }
    transaction.Commit();
    return Outcome::Stored;
  } catch (const StoreUnavailable&) {
    return Outcome::Unavailable;
  } catch (const std::exception&) {
    return Outcome::Failed;  // the batch is rolled back; every request of it is answered as not stored
  }
}

}  // namespace Tracker
