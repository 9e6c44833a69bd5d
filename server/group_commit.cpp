#include "server/group_commit.h"

#include <chrono>
#include <utility>
#include <vector>

namespace Tracker {

GroupCommitter::GroupCommitter(TrackerStore& store) : GroupCommitter(std::vector<TrackerStore*>{&store}) {}

GroupCommitter::GroupCommitter(const std::vector<TrackerStore*>& stores, Settings settings)
    : settings_(std::move(settings)) {
  for (TrackerStore* store : stores) {
    Syncer* syncer = nullptr;
    if (store->DefersSync()) {
      syncers_.push_back(std::make_unique<Syncer>());
      syncer = syncers_.back().get();
      syncer->store = store;
      syncer->thread = std::thread([this, syncer] { RunSyncer(*syncer); });
    }
    threads_.emplace_back([this, store, syncer] { Run(*store, syncer); });
  }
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
  // The writers are gone, so every committed batch is with its syncer by now.
  for (auto& syncer : syncers_) {
    {
      std::lock_guard lock(syncer->mutex);
      syncer->stopping = true;
    }
    syncer->wake.notify_one();
    if (syncer->thread.joinable()) syncer->thread.join();
  }
}

GroupCommitter::Counts GroupCommitter::Totals() const {
  return Counts{.jobs = jobs_.load(std::memory_order_relaxed),
                .commits = commits_.load(std::memory_order_relaxed),
                .syncs = syncs_.load(std::memory_order_relaxed),
                .syncMicros = syncMicros_.load(std::memory_order_relaxed),
                .wakeups = wakeups_.load(std::memory_order_relaxed)};
}

void GroupCommitter::RunSyncer(Syncer& syncer) {
  std::vector<Job> jobs;
  std::vector<Outcome> outcomes;
  while (true) {
    {
      std::unique_lock lock(syncer.mutex);
      syncer.wake.wait(lock, [&] { return syncer.stopping || !syncer.jobs.empty(); });
      if (syncer.jobs.empty()) return;  // stopping and nothing left
      jobs.swap(syncer.jobs);
      outcomes.swap(syncer.outcomes);
    }
    bool synced = true;
    const auto start = std::chrono::steady_clock::now();
    try {
      syncer.store->SyncCommitted();
    } catch (const std::exception&) {
      synced = false;  // committed but perhaps not on the disk: answered as not stored
    }
    syncs_.fetch_add(1, std::memory_order_relaxed);
    syncMicros_.fetch_add(
        static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count()),
        std::memory_order_relaxed);
    // A failed sync leaves the outcome unknown: the client retries, the unique keys keep it once.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      jobs[i].done(synced || outcomes[i] != Outcome::Stored ? outcomes[i] : Outcome::Unavailable);
    }
    jobs.clear();
    outcomes.clear();
  }
}

void GroupCommitter::Run(TrackerStore& store, Syncer* syncer) {
  std::vector<Job> batch;
  std::vector<char> applied;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      if (queue_.empty() && !stopping_) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        wakeups_.fetch_add(1, std::memory_order_relaxed);
      }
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
    jobs_.fetch_add(batch.size(), std::memory_order_relaxed);
    commits_.fetch_add(1, std::memory_order_relaxed);
    const auto outcomeOf = [&](std::size_t i) {
      return outcome != Outcome::Stored ? outcome : applied[i] ? Outcome::Stored : Outcome::Failed;
    };
    if (syncer && outcome == Outcome::Stored) {
      bool first = false;
      {
        std::lock_guard lock(syncer->mutex);
        first = syncer->jobs.empty();
        for (std::size_t i = 0; i < batch.size(); ++i) {
          syncer->jobs.push_back(std::move(batch[i]));
          syncer->outcomes.push_back(outcomeOf(i));
        }
      }
      if (first) syncer->wake.notify_one();
    } else {
      for (std::size_t i = 0; i < batch.size(); ++i) batch[i].done(outcomeOf(i));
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
