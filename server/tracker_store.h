#pragma once
/// The tracker's storage: SQLite (one file in WAL mode) or PostgreSQL (one database that several
/// tracker processes may share), the same schema on both, prepared statements only.
///
/// Thread use: one TrackerStore is used by one thread at a time (the service's writer thread);
/// a dump from another process may read concurrently.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace Tracker {

/// A failed database operation; the text names the operation and SQLite's message.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The database cannot be reached (its connection is lost and not yet re-opened). What was
/// under way when it was lost may or may not be committed: the caller answers it as a failure,
/// and the client's retry, with the database's unique constraints, keeps it once.
class StoreUnavailable : public StoreError {
 public:
  using StoreError::StoreError;
};

/// What the stores of one process count for the operator (shared by several stores).
struct StoreCounters {
  std::atomic<std::uint64_t> errors{0};      ///< failed statements and failed connection attempts
  std::atomic<std::uint64_t> reconnects{0};  ///< connections re-opened after a loss
  std::atomic<std::uint64_t> roundTrips{0};  ///< waits for the database's answer (PostgreSQL)
};

/// A value bound to a statement parameter: NULL, integer, real or text.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

/// One column and its value in an insert.
struct ColumnValue {
  std::string_view column;
  SqlValue value;
};

/// The tracker database behind one backend. Creates the schema on open.
class TrackerStore {
 public:
  /// Opens the database at `location`: "sqlite:PATH" or a plain PATH (created when missing), or
  /// a PostgreSQL connection URI "postgresql://..." (or "postgres://..."). Throws StoreError.
  static std::unique_ptr<TrackerStore> Open(const std::string& location, bool readOnly = false);

  virtual ~TrackerStore() = default;
  TrackerStore(const TrackerStore&) = delete;
  TrackerStore& operator=(const TrackerStore&) = delete;

  /// Starts a write transaction; Commit() ends it, destruction without Commit() rolls back.
  class Transaction {
   public:
    explicit Transaction(TrackerStore& store);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    /// Commits the transaction. Throws StoreError.
    void Commit();

   private:
    TrackerStore& store_;
    bool open_ = true;
  };

  /// A savepoint inside the open transaction: Release() keeps its changes, destruction without
  /// Release() undoes them and leaves the rest of the transaction as it was.
  class Savepoint {
   public:
    explicit Savepoint(TrackerStore& store);
    ~Savepoint();
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    /// Keeps the changes made since the savepoint. Throws StoreError.
    void Release();

   private:
    TrackerStore& store_;
    bool open_ = true;
  };

  /// The player id of `deviceId` in `gameId`, creating one (never 0) on its first handshake.
  virtual std::int64_t PlayerForDevice(std::int64_t gameId, const std::string& deviceId, std::int64_t nowMs) = 0;
  /// True when `playerId` was given to `gameId`.
  virtual bool IsPlayerOf(std::int64_t gameId, std::int64_t playerId) = 0;
  /// Inserts one row into `table` (a name from the endpoint table, never request text).
  /// With `ignoreExisting` a row whose unique key is stored already is skipped. Returns whether
  /// a row was added.
  virtual bool Insert(std::string_view table, const std::vector<ColumnValue>& values, bool ignoreExisting = false) = 0;
  /// Insert() for a caller that does not read whether a row was added: the backend may send it
  /// without waiting, so that its failure shows only at the transaction's (or savepoint's) end,
  /// failing that as a whole. Throws StoreError.
  virtual void InsertLater(std::string_view table, const std::vector<ColumnValue>& values,
                           bool ignoreExisting = false) {
    Insert(table, values, ignoreExisting);
  }
  /// A write statement written for both dialects (parameters $1, $2, ... bound from `params`)
  /// whose outcome is not read: the backend may send it without waiting, so that its failure
  /// shows only at the transaction's (or savepoint's) end, failing that as a whole.
  virtual void ExecuteLater(const std::string& sql, const std::vector<SqlValue>& params) = 0;
  /// Rows of a read-only query written for both dialects: parameters are $1, $2, ... and
  /// bound from `params`; each row an object of its columns. Throws StoreError.
  virtual nlohmann::ordered_json Query(const std::string& sql, const std::vector<SqlValue>& params = {}) = 0;

  /// Everything stored, one member per table, each an array of row objects in insertion order.
  nlohmann::ordered_json Dump();
  /// The backend's name: "sqlite" or "postgresql".
  virtual const char* Backend() const = 0;
  /// Counts this store's errors and reconnects into `counters` (null: none) from here on;
  /// `counters` must outlive the store.
  void CountInto(StoreCounters* counters) { counters_ = counters; }

  /// True when Commit() returns before the commit is on the disk, and SyncCommitted() makes it
  /// so: the writer then answers a batch only after a sync that began after its commit, and one
  /// sync serves every batch committed meanwhile. False: a commit is durable when it returns.
  virtual bool DefersSync() const { return false; }
  /// Makes every commit that returned before this call durable. Callable from any thread, also
  /// while another thread writes through the store. Throws StoreError.
  virtual void SyncCommitted() {}
  /// Statements sent to a database server so far (0 for SQLite, which runs in the process);
  /// readable from any thread.
  std::uint64_t RoundTrips() const { return roundTrips_.load(std::memory_order_relaxed); }

 protected:
  TrackerStore() = default;
  /// Counts one statement sent to the server.
  void CountRoundTrip() {
    roundTrips_.fetch_add(1, std::memory_order_relaxed);
    if (counters_) counters_->roundTrips.fetch_add(1, std::memory_order_relaxed);
  }
  virtual void Begin() = 0;
  virtual void CommitNow() = 0;
  virtual void RollbackNow() noexcept = 0;
  virtual void SavepointNow() = 0;
  virtual void ReleaseNow() = 0;
  virtual void RollbackToSavepointNow() = 0;
  void CountError() {
    if (counters_) counters_->errors.fetch_add(1, std::memory_order_relaxed);
  }
  void CountReconnect() {
    if (counters_) counters_->reconnects.fetch_add(1, std::memory_order_relaxed);
  }

 private:
  StoreCounters* counters_ = nullptr;
  std::atomic<std::uint64_t> roundTrips_{0};
};

namespace detail {
/// `text` with every byte sequence that is not UTF-8 (and every NUL) replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);
/// True when `text` is UTF-8 without NUL bytes.
bool IsValidUtf8(std::string_view text);
}  // namespace detail

/// A per-player view of `dump` (the output of TrackerStore::Dump(), whatever backend made it):
/// for every player, its session records and their summed seconds, its legacy session seconds,
/// its progress steps and upload ids, and its payments (receipts left out). In player order.
nlohmann::ordered_json PerPlayer(const nlohmann::ordered_json& dump);

}  // namespace Tracker
