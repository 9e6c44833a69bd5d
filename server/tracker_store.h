#pragma once
/// The tracker's storage: one SQLite database in WAL mode, prepared statements only.
///
/// Thread use: one TrackerStore is used by one thread at a time (the service serializes its
/// requests); a dump from another process may read the file concurrently.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

struct sqlite3;
struct sqlite3_stmt;

namespace Tracker {

/// A failed database operation; the text names the operation and SQLite's message.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A value bound to a statement parameter: NULL, integer, real or text.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

/// One column and its value in an insert.
struct ColumnValue {
  std::string_view column;
  SqlValue value;
};

namespace detail {
struct DatabaseCloser {
  void operator()(sqlite3* db) const;
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const;
};
}  // namespace detail

/// The tracker database. Creates the schema on open.
class TrackerStore {
 public:
  /// Opens (creating when missing) the database at `path`. Throws StoreError.
  explicit TrackerStore(const std::string& path, bool readOnly = false);
  ~TrackerStore();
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
  std::int64_t PlayerForDevice(std::int64_t gameId, const std::string& deviceId, std::int64_t nowMs);
  /// True when `playerId` was given to `gameId`.
  bool IsPlayerOf(std::int64_t gameId, std::int64_t playerId);
  /// Inserts one row into `table` (a name from the endpoint table, never request text).
  /// With `ignoreExisting` a row whose unique key is stored already is skipped. Returns whether
  /// a row was added.
  bool Insert(std::string_view table, const std::vector<ColumnValue>& values,
              bool ignoreExisting = false);

  /// Everything stored, one member per table, each an array of row objects in insertion order.
  nlohmann::ordered_json Dump();

 private:
  using Statement = std::unique_ptr<sqlite3_stmt, detail::StatementFinalizer>;
  sqlite3_stmt* Prepare(const std::string& sql);
  void Execute(const std::string& sql);
  [[noreturn]] void Fail(std::string_view what);
  void Step(const std::string& sql);

  std::unique_ptr<sqlite3, detail::DatabaseCloser> db_;
  std::map<std::string, Statement> statements_;  // prepared once per SQL text
};

/// A per-player view of `dump` (the output of TrackerStore::Dump(), whatever backend made it):
/// for every player, its session records and their summed seconds, its legacy session seconds,
/// its progress steps and upload ids, and its payments (receipts left out). In player order.
nlohmann::ordered_json PerPlayer(const nlohmann::ordered_json& dump);

}  // namespace Tracker
