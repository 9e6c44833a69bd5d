#include "server/group_commit.h"

#include <chrono>
#include <vector>

namespace Tracker {

GroupCommitter::GroupCommitter(TrackerStore& store) : GroupCommitter(std::vector<TrackerStore*>{&store}) {}

GroupCommitter::GroupCommitter(const std::vector<TrackerStore*>& stores) {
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
      queue_.push_back(std::move(job));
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
  std::vector<char> stored;
  while (true) {
    {
      std::unique_lock lock(syncer.mutex);
      syncer.wake.wait(lock, [&] { return syncer.stopping || !syncer.jobs.empty(); });
      if (syncer.jobs.empty()) return;  // stopping and nothing left
      jobs.swap(syncer.jobs);
      stored.swap(syncer.stored);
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
    for (std::size_t i = 0; i < jobs.size(); ++i) jobs[i].done(synced && stored[i]);
    jobs.clear();
    stored.clear();
  }
}

void GroupCommitter::Run(TrackerStore& store, Syncer* syncer) {
  std::vector<Job> batch;
  std::vector<char> applied;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      if (queue_.empty() && !stopping_) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        wakeups_.fetch_add(1, std::memory_order_relaxed);
      }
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
    jobs_.fetch_add(batch.size(), std::memory_order_relaxed);
    commits_.fetch_add(1, std::memory_order_relaxed);
    if (syncer && committed) {
      bool first = false;
      {
        std::lock_guard lock(syncer->mutex);
        first = syncer->jobs.empty();
        for (std::size_t i = 0; i < batch.size(); ++i) {
          syncer->jobs.push_back(std::move(batch[i]));
          syncer->stored.push_back(applied[i]);
        }
      }
      if (first) syncer->wake.notify_one();
    } else {
      for (std::size_t i = 0; i < batch.size(); ++i) batch[i].done(committed && applied[i]);
    }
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
