#pragma once
// The preference store: ints, floats and strings by key, kept in one SQLite file.
//
// Every key lives in memory, so reads never touch the disk. A write changes the memory copy
// and appends the change to the store's journal with one small write before it returns, so a
// process killed at any moment afterwards loses nothing that was written. A worker thread of
// the store brings the changes into the SQLite file in durable batches (fsync), so they also
// survive power loss within DurabilityWindow of the write, and at once after Save(). The
// caller's thread never waits for the disk, except in Save(), in the PowerLoss mode and when
// it writes faster than the disk takes the writes for long (back-pressure, see BacklogChanges).
//
// A store that cannot reach its file (locked by another process, read-only, disk full, not
// a store) keeps working from memory: reads give what was written in this process or the
// defaults, writes are kept and retried every RetryInterval, and the first problem is
// reported once through StoreOptions::onProblem and kept in Problem(). Nothing throws.
//
// A key holds one kind of value: writing another kind replaces it, and reading a key as a
// kind it does not hold gives the default. Keys and strings are byte strings (UTF-8 by
// convention); a string may hold any bytes, NUL included. One store object per file at a time
// (a second process's writes are not seen by a store already open); use it from one thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/store/store_key_table.h"
#include "platform/store/store_values.h"

namespace Engine {

namespace detail {
class StoreDatabase;
class StoreJournal;
}  // namespace detail

/// What a returned write survives.
enum class StoreDurability {
  /// A killed process when the call returns; power loss within DurabilityWindow (the worker's
  /// next durable batch). The caller never waits for the disk.
  ProcessCrash,
  /// Power loss as well when the call returns: every write waits for its batch to reach the
  /// device (one fsync, shared by the writes waiting at the time).
  PowerLoss,
};

/// How a store is opened and reports trouble.
struct StoreOptions {
  StoreDurability durability = StoreDurability::ProcessCrash;
  /// How long opening waits for another process that holds or is creating the file.
  std::chrono::milliseconds busyTimeout{2000};
  /// Called once when the store first meets a problem and again only after it recovered;
  /// may run on the store's worker thread.
  std::function<void(const StoreProblem&)> onProblem;
  /// Called on the worker thread each time writes up to the given count (1, 2, ... in the
  /// order made) are on the device. For measurements; null for none.
  std::function<void(std::uint64_t durableWrites)> onDurable;
  /// Called on the worker thread before (false) and after (true) each checkpoint. For tests.
  std::function<void(bool finished)> onCheckpoint;
  /// Called on the writing thread right after each write (a single change or a whole
  /// StoreBatch) is safe against a killed process, with the count of such writes so far
  /// (1, 2, ...) and the keys it changed ("" for DeleteAll). For tests that end the process
  /// after a chosen write; null for none.
  std::function<void(std::uint64_t committedWrites, const std::vector<std::string>& keys)> onCommitted;
};

/// Several writes made as one: PreferenceStore::Commit applies them together, and a process
/// killed at any moment leaves the store with all of them or none. Reads of the store see
/// none of them before the commit.
class StoreBatch {
 public:
  /// The same as the store's writes of the same names, kept until the commit.
  StoreBatch& SetInt(std::string_view key, int value);
  StoreBatch& SetFloat(std::string_view key, float value);
  StoreBatch& SetString(std::string_view key, std::string_view value);
  StoreBatch& DeleteKey(std::string_view key);
  /// True when the batch holds no write.
  bool Empty() const { return changes_.empty(); }

 private:
  friend class PreferenceStore;
  std::vector<detail::StoreChange> changes_;
};

/// Key/value preferences in memory, journaled, and kept in an SQLite file by a worker thread.
class PreferenceStore {
 public:
  /// Longest time from a returned write to that write being on the device while the file is
  /// reachable, barring a disk slower than this.
  static constexpr std::chrono::milliseconds DurabilityWindow{100};
  /// Pause between two attempts to reach a file that could not be opened or written.
  static constexpr std::chrono::milliseconds RetryInterval{1000};
  /// Pages of write-ahead log after which the store copies it into the main file, on a thread
  /// of its own beside the commits.
  static constexpr int CheckpointPages = 1000;
  /// Most distinct keys one transaction of the file writes (a key changed many times in a row
  /// is written once, with its last value), and most changes it takes: a transaction's time,
  /// and so a write's durability window, stays bounded however far the worker is behind.
  static constexpr std::size_t BatchKeys = 8192;
  static constexpr std::size_t BatchChanges = 65536;
  /// Back-pressure: a write that finds more than BacklogChanges changes not yet in the file,
  /// the oldest of them made more than a quarter of DurabilityWindow ago, waits (while the file is
  /// reachable) until the worker has brought all but half of BacklogChanges into the file. Only
  /// a writer that outruns the disk meets it: writes back to back to a few hundred keys never
  /// do (the worker writes each key once per transaction); 100k writes to 100k different keys
  /// at once do.
  static constexpr std::uint64_t BacklogChanges = 4096;

  /// Opens the store at `file`, creating it and its parent folders when missing, and reads
  /// every key. Never throws for file problems: see Problem().
  explicit PreferenceStore(std::filesystem::path file, StoreOptions options = {});
  /// As above with the given durability and no problem handler.
  PreferenceStore(std::filesystem::path file, StoreDurability durability);
  /// Brings every change into the file (one last attempt when it is unreachable) and closes it;
  /// a store of many keys leaves a snapshot of them in the file, which the next open reads in
  /// one go instead of row by row.
  ~PreferenceStore();
  PreferenceStore(const PreferenceStore&) = delete;
  PreferenceStore& operator=(const PreferenceStore&) = delete;

  /// Stores an int under `key`, replacing any value of any kind.
  void SetInt(std::string_view key, int value);
  /// The int under `key`, or `defaultValue` when the key is absent or holds another kind.
  int GetInt(std::string_view key, int defaultValue = 0) const;
  /// Stores a float under `key` (NaN and infinities included).
  void SetFloat(std::string_view key, float value);
  /// The float under `key`, or `defaultValue` when the key is absent or holds another kind.
  float GetFloat(std::string_view key, float defaultValue = 0) const;
  /// Stores a string under `key` (any bytes; "" is a present value).
  void SetString(std::string_view key, std::string_view value);
  /// The string under `key`, or `defaultValue` when the key is absent or holds another kind.
  std::string GetString(std::string_view key, std::string_view defaultValue = "") const;

  /// True when `key` holds a value of any kind.
  bool HasKey(std::string_view key) const;
  /// Every key with its value (int, float or string), sorted by key: what the store holds now.
  std::vector<std::pair<std::string, detail::StoredValue>> Entries() const;
  /// Removes `key` (nothing happens when absent).
  void DeleteKey(std::string_view key);
  /// Removes every key.
  void DeleteAll();
  /// Applies every write of `batch`, in order, as one write (see StoreBatch); an empty batch
  /// writes nothing.
  void Commit(StoreBatch batch);
  /// Waits until everything written so far is on the device and in the main file; retries
  /// an unreachable file once. True on success; false (see Problem()) when it is unreachable.
  bool Save();

  /// The first problem this store met, if any (kept after a recovery).
  std::optional<StoreProblem> Problem() const;
  /// True while the file is open and the last attempt to write it succeeded.
  bool Reachable() const;

  /// The store's file, as given.
  const std::filesystem::path& File() const { return file_; }

 private:
  using ValueMap = detail::KeyTable;

  void Change(detail::StoreChange change);
  void Change(std::vector<detail::StoreChange> changes);
  // The entry of `key` when it holds a value of `kind`.
  const detail::KeyTable::Entry* Find(std::string_view key, detail::KeyTable::Kind kind) const;
  /// Opens the file, replays journals left by ended processes and reads every key.
  bool OpenDatabase(std::unique_ptr<detail::StoreDatabase>& db, ValueMap& values, StoreProblem& problem);
  void Report(const StoreProblem& problem);
  void WorkerLoop();
  bool WriteBatch();
  /// Writes the first changes of taken_ (at most BatchKeys keys, BatchChanges changes, whole
  /// writes) in one transaction; false when it failed (taken_ then still holds them).
  bool WriteChunk();
  void RunCheckpoint();
  void CheckpointLoop();
  /// Waits until writes up to `sequence` are durable or an attempt failed; true when durable.
  bool WaitDurable(std::uint64_t sequence, bool checkpoint);
  static void ApplyTo(ValueMap& values, const detail::StoreChange& change);

  std::filesystem::path file_;
  StoreOptions options_;
  std::uint64_t generation_ = 0;

  // Lock order: journalMutex_, then mutex_. The writing thread holds journalMutex_ across its
  // journal append; the worker takes it only for bookkeeping without I/O, so a write never
  // waits for the worker's disk work, and the worker's hold of mutex_ is as short.
  std::mutex journalMutex_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;      // the worker waits here
  std::condition_variable answered_;  // Save and PowerLoss writes wait here
  std::condition_variable caughtUp_;  // writers held back by BacklogChanges wait here
  // When the oldest change not yet in the file was made; max() when there is none.
  std::chrono::steady_clock::time_point oldestWaiting_ = std::chrono::steady_clock::time_point::max();
  ValueMap values_;                          // every key, as the caller sees it
  std::deque<detail::StoreChange> pending_;  // changes not yet durable in the file, in order
  std::uint64_t lastSequence_ = 0;           // of the last change made
  std::uint64_t durableSequence_ = 0;        // every change up to this one is on the device
  std::uint64_t requests_ = 0;               // Save/PowerLoss requests made ...
  std::uint64_t answers_ = 0;                // ... and answered by the worker
  bool checkpointWanted_ = false;
  std::uint64_t appendFailures_ = 0;   // journal appends that failed so far
  std::uint64_t committedWrites_ = 0;  // writes (single or batch) made so far
  bool reachable_ = false;
  bool troubled_ = false;  // a problem was reported and not yet cleared
  bool stop_ = false;
  std::chrono::steady_clock::time_point retryAt_{};
  std::optional<StoreProblem> firstProblem_;
  // Appended under journalMutex_; replaced under both locks, so either lock reads the pointer.
  std::unique_ptr<detail::StoreJournal> journal_;
  std::deque<detail::StoreChange> taken_;  // the worker's: taken from pending_, not yet durable

  // The checkpoint thread: copies the log into the main file on a connection of its own.
  std::mutex checkpointMutex_;
  std::condition_variable checkpointWake_;
  bool checkpointDue_ = false;
  bool checkpointRunning_ = false;
  bool checkpointStop_ = false;
  std::thread checkpointer_;

  std::unique_ptr<detail::StoreDatabase> db_;  // the worker's, once constructed
  std::thread worker_;
};

}  // namespace Engine
