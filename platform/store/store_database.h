#pragma once
// The preference store's SQLite file: opening (with the first-open race and foreign files
// handled), loading every key, applying batches of changes durably and checkpoints.
// Used by the store's worker thread (and once by the constructor); never by two threads at once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/store/store_key_table.h"
#include "platform/store/store_values.h"

struct sqlite3;
struct sqlite3_stmt;

namespace Engine::detail {

struct SqliteCloser {
  void operator()(sqlite3* db) const noexcept;
};
struct SqliteFinalizer {
  void operator()(sqlite3_stmt* statement) const noexcept;
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteFinalizer>;

/// An open store file in WAL mode with synchronous=FULL: a batch is on the device when Apply
/// returns. Besides the keys it records, per journal generation, the last change applied, so
/// that replaying a journal twice never applies a change twice.
class StoreDatabase {
 public:
  /// Opens (creating when missing) the store at `file`. Waits up to `busyTimeout` for other
  /// processes (including two processes creating the same new file at once). On failure
  /// returns null and sets `problem`.
  static std::unique_ptr<StoreDatabase> Open(const std::filesystem::path& file, std::chrono::milliseconds busyTimeout,
                                             StoreProblem& problem);
  ~StoreDatabase();
  StoreDatabase(const StoreDatabase&) = delete;
  StoreDatabase& operator=(const StoreDatabase&) = delete;

  /// Every key with its value, into `table` (indexed): from the snapshot of the keys when the
  /// file holds a current one, else from the table. False (and `problem` set) when the file
  /// cannot be read.
  bool Load(KeyTable& table, StoreProblem& problem);
  /// Keeps a snapshot of the whole table in the file, one blob the next Load reads in one go,
  /// when the table holds at least SnapshotKeys keys and no current snapshot is there yet. Any
  /// later write to the table, by any build of the store, makes it stale (triggers in the file).
  std::optional<StoreProblem> WriteSnapshot();
  /// Tables smaller than this read fast enough row by row.
  static constexpr std::size_t SnapshotKeys = 2048;
  /// Applies `changes` (in order) in one durable transaction and records `lastApplied` as the
  /// last change of journal `generation`; on failure nothing is applied.
  std::optional<StoreProblem> Apply(std::span<const StoreChange> changes, std::uint64_t generation,
                                    std::uint64_t lastApplied);
  /// The last change of journal `generation` already in the file (0 when none).
  std::uint64_t AppliedThrough(std::uint64_t generation);
  /// Drops the record of journal `generation` once its files are gone.
  void ForgetGeneration(std::uint64_t generation);
  /// Copies the write-ahead log into the main file (what it can without waiting for readers).
  std::optional<StoreProblem> Checkpoint();
  /// Pages in the write-ahead log after the last commit (0 after a complete checkpoint).
  int WalPages() const { return walPages_; }

 private:
  StoreDatabase(std::filesystem::path file, SqliteHandle db);
  std::optional<StoreProblem> Prepare(SqliteStatement& slot, const char* sql, const char* action);
  std::optional<StoreProblem> Execute(const char* sql, const char* action);
  StoreProblem Problem(const char* action) const;
  std::optional<StoreProblem> PrepareAll();

  bool LoadSnapshot(KeyTable& table);
  // Row by row, not indexed.
  bool LoadTable(KeyTable& table, StoreProblem& problem);
  /// Drops the snapshot and its triggers inside the open transaction, when they are there.
  bool DropSnapshot();

  static int OnWalCommit(void* self, sqlite3* db, const char* name, int pages);

  std::filesystem::path file_;
  int walPages_ = 0;
  SqliteHandle db_;
  // Statements prepared once; declared after db_ so they finalize before it closes.
  SqliteStatement put_;
  SqliteStatement delete_;
  SqliteStatement deleteAll_;
  SqliteStatement all_;
  SqliteStatement count_;
  SqliteStatement progress_;
  SqliteStatement setProgress_;
  SqliteStatement forget_;
  // A snapshot was there at Load but did not read whole: WriteSnapshot replaces it.
  bool snapshotUnreadable_ = false;
  SqliteStatement snapshot_;
  SqliteStatement snapshotCurrent_;
  SqliteStatement snapshotGuarded_;
};

/// The message of a problem: `preference store "FILE": ACTION: CAUSE (DETAIL)`.
std::string StoreProblemMessage(const std::filesystem::path& file, std::string_view action, std::string_view cause,
                                std::string_view detail);

}  // namespace Engine::detail
