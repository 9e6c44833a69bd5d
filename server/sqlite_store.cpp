// The SQLite backend: one database file in WAL mode, prepared statements cached per SQL text.
//
// Durability: an answered request is on the disk. SQLite's synchronous=FULL would sync the
// write-ahead log inside every COMMIT, on the writer thread. Instead the store runs
// synchronous=NORMAL (checkpoints still sync the log before and the database after copying) and
// syncs the log itself in SyncCommitted(), which the writer calls on a thread of its own after
// COMMIT and before answering: a commit is answered only after an fdatasync of the log that
// began after it, the guarantee of FULL, while the next batch is already being written.

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <map>

#include "server/tracker_schema.h"
#include "server/tracker_store.h"

namespace Tracker {
namespace {

// How long a write waits for a lock held by another process (a dump reading meanwhile).
constexpr int kBusyTimeoutMs = 5000;

// sqlite3_close_v2 also copes with statements that are still open: the handle then lingers until
// the last of them is finalized.
struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

class SqliteStore final : public TrackerStore {
 public:
  SqliteStore(const std::string& path, bool readOnly) {
    sqlite3* raw = nullptr;
    const int flags = readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    db_.reset(raw);  // owns the handle even when opening failed
    if (rc != SQLITE_OK) Fail("open " + path);
    sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs);
    if (!readOnly) {
      Execute("PRAGMA journal_mode=WAL");
      Execute("PRAGMA synchronous=FULL");
      Execute(SchemaSql(Dialect::Sqlite));
      OpenLogForSync(path);
    }
  }
  ~SqliteStore() override {
    statements_.clear();  // statements go before the connection
    if (logFd_ >= 0) ::close(logFd_);
  }

  bool DefersSync() const override { return logFd_ >= 0; }
  void SyncCommitted() override {
    if (logFd_ >= 0 && ::fdatasync(logFd_) != 0) {
      throw StoreError(std::string("tracker store: syncing the log failed: ") + std::strerror(errno));
    }
  }

  const char* Backend() const override { return "sqlite"; }

  // Inserting first and selecting afterwards serves new and known devices alike: a repeated pair
  // is ignored, keeps its first created_ms, and the select finds the id either way.
  std::int64_t PlayerForDevice(std::int64_t gameId, const std::string& deviceId, std::int64_t nowMs) override {
    sqlite3_stmt* insert =
        Prepare("INSERT OR IGNORE INTO players (game_id, device_id, created_ms) VALUES (?1, ?2, ?3)");
    sqlite3_bind_int64(insert, 1, gameId);
    sqlite3_bind_text(insert, 2, deviceId.data(), static_cast<int>(deviceId.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 3, nowMs);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("insert player");
    sqlite3_stmt* select = Prepare("SELECT player_id FROM players WHERE game_id = ?1 AND device_id = ?2");
    sqlite3_bind_int64(select, 1, gameId);
    sqlite3_bind_text(select, 2, deviceId.data(), static_cast<int>(deviceId.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(select) != SQLITE_ROW) Fail("select player");
    return sqlite3_column_int64(select, 0);
  }

  bool IsPlayerOf(std::int64_t gameId, std::int64_t playerId) override {
    sqlite3_stmt* select = Prepare("SELECT 1 FROM players WHERE game_id = ?1 AND player_id = ?2");
    sqlite3_bind_int64(select, 1, gameId);
    sqlite3_bind_int64(select, 2, playerId);
    const int rc = sqlite3_step(select);
    // SQLITE_DONE means no such player and is a valid answer; any other code is an error and must
    // not pass for "no".
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail("select player");
    return rc == SQLITE_ROW;
  }

  // Returns true when a row was written and false when OR IGNORE skipped it; without
  // ignoreExisting a conflict throws. Columns a and b of table t give "INSERT INTO t (a, b) VALUES
  // (?1, ?2)", so calls with the same columns in the same order share one cached statement.
  bool Insert(std::string_view table, const std::vector<ColumnValue>& values, bool ignoreExisting) override {
    // The statement text is made of table and column names from the endpoint table only; every
    // value is a bound parameter.
    std::string sql = ignoreExisting ? "INSERT OR IGNORE INTO " : "INSERT INTO ";
    sql += table;
    sql += " (";
    std::string params;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) {
        sql += ", ";
        params += ", ";
      }
      sql += values[i].column;
      params += "?" + std::to_string(i + 1);
    }
    sql += ") VALUES (" + params + ")";
    sqlite3_stmt* stmt = Prepare(sql);
    for (std::size_t i = 0; i < values.size(); ++i) Bind(stmt, static_cast<int>(i + 1), values[i].value);
    if (sqlite3_step(stmt) != SQLITE_DONE) Fail("insert into " + std::string(table));
    return sqlite3_changes(db_.get()) > 0;
  }

  void ExecuteLater(const std::string& sql, const std::vector<SqlValue>& params) override {
    sqlite3_stmt* stmt = Prepare(sql);
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int index = sqlite3_bind_parameter_index(stmt, ("$" + std::to_string(i + 1)).c_str());
      if (index > 0) Bind(stmt, index, params[i]);
    }
    if (sqlite3_step(stmt) != SQLITE_DONE) Fail("statement");
  }

  nlohmann::ordered_json Query(const std::string& sql, const std::vector<SqlValue>& params) override {
    sqlite3_stmt* stmt = Prepare(sql);
    for (std::size_t i = 0; i < params.size(); ++i) {
      // SQLite treats $1 as a name, not a position, and numbers names as they first appear: in "x
      // = $2 AND y = $1", $2 has index 1. Hence the lookup by name; index 0 means the text doesn't
      // use that parameter, which is then skipped.
      const int index = sqlite3_bind_parameter_index(stmt, ("$" + std::to_string(i + 1)).c_str());
      if (index > 0) Bind(stmt, index, params[i]);
    }
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      nlohmann::ordered_json row = nlohmann::ordered_json::object();
      const int columns = sqlite3_column_count(stmt);
      for (int c = 0; c < columns; ++c) {
        const std::string name = sqlite3_column_name(stmt, c);
        // The type is that of the value in this row, not of the declared column, so one column may
        // yield different JSON types from row to row.
        switch (sqlite3_column_type(stmt, c)) {
          case SQLITE_INTEGER:
            row[name] = sqlite3_column_int64(stmt, c);
            break;
          case SQLITE_FLOAT:
            row[name] = sqlite3_column_double(stmt, c);
            break;
          case SQLITE_NULL:
            row[name] = nullptr;
            break;
          default: {
            // The text must be fetched before its byte count, since the fetch may convert the
            // value and change its length. A null pointer becomes an empty string.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
            row[name] = text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))) : "";
          }
        }
      }
      rows.push_back(std::move(row));
    }
    // The loop also ends on errors; throwing here keeps a partial result from being returned as
    // complete.
    if (rc != SQLITE_DONE) Fail("query");
    sqlite3_reset(stmt);
    return rows;
  }

 protected:
  // IMMEDIATE takes the write lock up front, so waiting for another writer happens here and not
  // halfway through, when a read transaction turns into a write.
  void Begin() override { Step("BEGIN IMMEDIATE"); }
  void CommitNow() override {
    try {
      Step("COMMIT");
    } catch (const StoreError&) {
      // A COMMIT that fails, for instance on a busy database, can leave the transaction open, and
      // the next BEGIN would then fail. The exception already holds the COMMIT's message, so the
      // rollback can't overwrite it.
      RollbackNow();
      throw;
    }
  }
  void RollbackNow() noexcept override {
    // Autocommit is on when no transaction is open, which is also the case after SQLite has rolled
    // back by itself on a serious error. sqlite3_exec is called directly because Prepare can
    // throw.
    if (!sqlite3_get_autocommit(db_.get())) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void SavepointNow() override { Step("SAVEPOINT request"); }
  void ReleaseNow() override { Step("RELEASE request"); }
  void RollbackToSavepointNow() override {
    Step("ROLLBACK TO request");
    // ROLLBACK TO undoes the changes but leaves the savepoint open; without the release,
    // savepoints of this name would pile up within the transaction.
    Step("RELEASE request");
  }

 private:
  using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

  // The log file lives as long as this connection (SQLite removes it only when the last
  // connection closes), so a descriptor of its own syncs it. Without one the store keeps
  // synchronous=FULL and every COMMIT syncs.
  void OpenLogForSync(const std::string& path) {
    const std::string logPath = path + "-wal";
    const int fd = ::open(logPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    // The log's directory entry must be on the disk too, or a power cut could lose the file.
    std::string dir = std::filesystem::path(path).parent_path().string();
    if (dir.empty()) dir = ".";
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool dirSynced = dirFd >= 0 && ::fsync(dirFd) == 0;
    if (dirFd >= 0) ::close(dirFd);
    if (!dirSynced || ::fdatasync(fd) != 0) {
      ::close(fd);
      return;
    }
    Execute("PRAGMA synchronous=NORMAL");
    logFd_ = fd;
  }

  [[noreturn]] void Fail(std::string_view what) {
    std::string text = "tracker store: " + std::string(what);
    if (db_) text += ": " + std::string(sqlite3_errmsg(db_.get()));
    CountError();
    throw StoreError(text);
  }

  void Execute(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message ? message : "unknown error";
      sqlite3_free(message);
      CountError();
      throw StoreError("tracker store: " + text);
    }
  }

  // For single statements without a result: a returned row counts as a failure too.
  void Step(const std::string& sql) {
    sqlite3_stmt* stmt = Prepare(sql);
    if (sqlite3_step(stmt) != SQLITE_DONE) Fail(sql);
  }

  // The cache owns the returned statement; callers must not finalize it. Asking for the same text
  // again rewinds that same statement, so finish reading one use before starting the next.
  sqlite3_stmt* Prepare(const std::string& sql) {
    auto found = statements_.find(sql);
    if (found != statements_.end()) {
      sqlite3_reset(found->second.get());
      // A reset keeps the old bindings; clearing them makes a parameter left unbound NULL instead
      // of a value from an earlier call.
      sqlite3_clear_bindings(found->second.get());
      return found->second.get();
    }
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw);
      Fail("prepare");
    }
    return statements_.emplace(sql, Statement(raw)).first->second.get();
  }

  // `index` counts from 1. SQLITE_TRANSIENT makes SQLite copy the text, so `v` may go away before
  // the statement runs. An empty string stays an empty text and doesn't become NULL.
  static void Bind(sqlite3_stmt* stmt, int index, const SqlValue& v) {
    if (const auto* n = std::get_if<std::int64_t>(&v)) {
      sqlite3_bind_int64(stmt, index, *n);
    } else if (const auto* d = std::get_if<double>(&v)) {
      sqlite3_bind_double(stmt, index, *d);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(stmt, index);
    }
  }

  std::unique_ptr<sqlite3, DatabaseCloser> db_;
  std::map<std::string, Statement> statements_;  // prepared once per SQL text
  int logFd_ = -1;                               // the write-ahead log, synced by SyncCommitted(); -1: COMMIT syncs
};

}  // namespace

std::unique_ptr<TrackerStore> OpenSqliteStore(const std::string& path, bool readOnly) {
  return std::make_unique<SqliteStore>(path, readOnly);
}

}  // namespace Tracker
