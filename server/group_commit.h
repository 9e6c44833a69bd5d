#pragma once
/// One writer thread that stores what request threads hand it, many requests per transaction
/// (group commit). A batch first runs as one plain transaction; when any of its requests fails
/// (rare: the checks that refuse requests ran before), the batch is rolled back and runs again
/// with each request in a savepoint of its own, so the one that fails leaves the others stored.
/// A request is reported stored only after its batch committed. When the database cannot be
/// reached (or its connection is lost during the batch, COMMIT included, so that the outcome is
/// unknown) every request of the batch is reported Unavailable, never stored.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "server/tracker_store.h"

namespace Tracker {

/// Called on a writer thread with the number of requests of each batch it takes.
using BatchObserverFn = std::function<void(std::size_t requests)>;

/// How the writers batch; designated initializers.
struct BatchSettings {
  BatchObserverFn onBatch{};
  /// While another writer is committing, a batch takes what arrives within this time after its
  /// first request (or the largest batch, whichever comes first); 0, or with every other writer
  /// idle: what is queued when a writer is free. Bounds the extra latency of a request.
  std::chrono::microseconds window{0};
};

/// The writer threads, one per store (connection) of one database. SQLite takes one writer;
/// PostgreSQL may take several, whose transactions commit side by side.
class GroupCommitter {
 public:
  /// What became of a job.
  enum class Outcome {
    Stored,       ///< committed
    Failed,       ///< its storage failed (and was undone)
    Unavailable,  ///< the database could not be reached, or the committer is stopping
  };

  /// One request's storage. `apply` runs on the writer thread inside the batch's transaction
  /// (throwing undoes what it did) and may run a second time after a rollback, so it must give
  /// the same result again; `done` runs after the commit, with what became of it.
  struct Job {
    std::function<void(TrackerStore&)> apply;
    std::function<void(Outcome)> done;
  };

  using BatchObserver = BatchObserverFn;
  using Settings = BatchSettings;

  /// Largest number of requests committed in one transaction.
  static constexpr std::size_t kMaxBatch = 512;

  /// `store` is used only by the writer thread from here on and must outlive this object.
  explicit GroupCommitter(TrackerStore& store);
  /// One writer thread per store; each store is used only by its thread from here on and must
  /// outlive this object. `stores` is not empty.
  explicit GroupCommitter(const std::vector<TrackerStore*>& stores, Settings settings = {});
  ~GroupCommitter();
  GroupCommitter(const GroupCommitter&) = delete;
  GroupCommitter& operator=(const GroupCommitter&) = delete;

  /// Queues a job; after Stop() the job runs on the calling thread's side as not stored.
  void Submit(Job job);
  /// Stores every queued job, then ends the writer threads. Idempotent.
  void Stop();

 private:
  void Run(TrackerStore& store);
  static Outcome CommitTogether(TrackerStore& store, std::vector<Job>& batch);
  static Outcome CommitEachInASavepoint(TrackerStore& store, std::vector<Job>& batch, std::vector<char>& applied);

  Settings settings_;
  std::chrono::steady_clock::time_point firstQueuedAt_;  // when the queue last became non-empty
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  int idle_ = 0;  // writers waiting for work
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace Tracker
