#pragma once
/// One writer thread that stores what request threads hand it, many requests per transaction
/// (group commit). A batch first runs as one plain transaction; when any of its requests fails
/// (rare: the checks that refuse requests ran before), the batch is rolled back and runs again
/// with each request in a savepoint of its own, so the one that fails leaves the others stored.
/// A request is reported stored only after its batch committed.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "server/tracker_store.h"

namespace Tracker {

/// The writer thread over one store.
class GroupCommitter {
 public:
  /// One request's storage. `apply` runs on the writer thread inside the batch's transaction
  /// (throwing undoes what it did) and may run a second time after a rollback, so it must give
  /// the same result again; `done` runs after the commit, with whether it is stored.
  struct Job {
    std::function<void(TrackerStore&)> apply;
    std::function<void(bool stored)> done;
  };

  /// Largest number of requests committed in one transaction.
  static constexpr std::size_t kMaxBatch = 512;

  /// `store` is used only by the writer thread from here on and must outlive this object.
  explicit GroupCommitter(TrackerStore& store);
  ~GroupCommitter();
  GroupCommitter(const GroupCommitter&) = delete;
  GroupCommitter& operator=(const GroupCommitter&) = delete;

  /// Queues a job; after Stop() the job runs on the calling thread's side as not stored.
  void Submit(Job job);
  /// Stores every queued job, then ends the writer thread. Idempotent.
  void Stop();

 private:
  void Run();
  bool CommitTogether(std::vector<Job>& batch);
  bool CommitEachInASavepoint(std::vector<Job>& batch, std::vector<char>& applied);

  TrackerStore& store_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace Tracker
