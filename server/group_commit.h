#pragma once
/// One writer thread that stores what request threads hand it, many requests per transaction
/// (group commit). A batch first runs as one plain transaction; when any of its requests fails
/// (rare: the checks that refuse requests ran before), the batch is rolled back and runs again
/// with each request in a savepoint of its own, so the one that fails leaves the others stored.
/// A request is reported stored only after its batch committed, and, on a store whose commits
/// are synced apart from COMMIT (SQLite), after a sync that began after the commit: a syncer
/// thread per such store runs one sync for every batch committed meanwhile, while the writer
/// already writes the next batch. When the database cannot be reached (or its connection is lost
/// during the batch, COMMIT included, so that the outcome is unknown) or the sync fails, every
/// request of the batch is reported Unavailable, never stored.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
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

  /// Counts since start, for the operator and the benchmark; readable from any thread.
  struct Counts {
    std::uint64_t jobs = 0;        ///< requests taken by a writer
    std::uint64_t commits = 0;     ///< transactions the writers committed (or tried to)
    std::uint64_t syncs = 0;       ///< syncs of a syncer thread (0 where COMMIT syncs)
    std::uint64_t syncMicros = 0;  ///< time spent in those syncs, microseconds
    std::uint64_t wakeups = 0;     ///< times a writer slept for work and was woken
  };
  Counts Totals() const;

 private:
  /// Batches committed on one store and waiting for its sync.
  struct Syncer {
    TrackerStore* store = nullptr;
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Job> jobs;
    std::vector<Outcome> outcomes;
    bool stopping = false;
    std::thread thread;
  };

  void Run(TrackerStore& store, Syncer* syncer);
  void RunSyncer(Syncer& syncer);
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
  std::vector<std::unique_ptr<Syncer>> syncers_;
  std::atomic<std::uint64_t> jobs_{0}, commits_{0}, syncs_{0}, syncMicros_{0}, wakeups_{0};
};

}  // namespace Tracker
