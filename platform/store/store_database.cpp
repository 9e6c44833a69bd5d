#include "platform/store/store_database.h"

#include <sqlite3.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

namespace Engine {

// The switch has no default, so a compiler can warn when a new kind is added without a text. The
// final return covers values outside the enumerators.
const char* ToString(StoreProblemKind kind) {
  switch (kind) {
    case StoreProblemKind::Locked:
      return "locked";
    case StoreProblemKind::ReadOnly:
      return "read-only";
    case StoreProblemKind::DiskFull:
      return "disk full";
    case StoreProblemKind::Io:
      return "I/O error";
    case StoreProblemKind::NotAStore:
      return "not a preference store";
    case StoreProblemKind::CannotOpen:
      return "cannot open";
  }
  return "unknown";
}

namespace detail {

// With the v2 close, a connection that still has unfinalized statements is released once the last
// of them is finalized, instead of the close being refused.
void SqliteCloser::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

void SqliteFinalizer::operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }

namespace {

// Pause between two attempts to open a file that another process is creating or holds.
constexpr auto OpenRetryPause = std::chrono::milliseconds(5);

// The schema: one row per key; `kind` says which of the value kinds `value` holds. The
// second table records how far each journal generation has been applied.
constexpr const char* CreateTableSql =
    "CREATE TABLE IF NOT EXISTS preferences ("
    "key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value) WITHOUT ROWID";
constexpr const char* CreateProgressSql =
    "CREATE TABLE IF NOT EXISTS journal_progress (generation INTEGER PRIMARY KEY, applied INTEGER NOT NULL)";
constexpr const char* PutSql = "INSERT OR REPLACE INTO preferences (key, kind, value) VALUES (?1, ?2, ?3)";
constexpr const char* DeleteSql = "DELETE FROM preferences WHERE key = ?1";
constexpr const char* DeleteAllSql = "DELETE FROM preferences";
constexpr const char* AllSql = "SELECT key, kind, value FROM preferences";
constexpr const char* CountSql = "SELECT count(*) FROM preferences";
constexpr const char* ProgressSql = "SELECT applied FROM journal_progress WHERE generation = ?1";
constexpr const char* SetProgressSql = "INSERT OR REPLACE INTO journal_progress (generation, applied) VALUES (?1, ?2)";
constexpr const char* ForgetSql = "DELETE FROM journal_progress WHERE generation = ?1";
// The snapshot: the whole table as one blob (see WriteSnapshot), in tables older builds of
// the store never read. The blob is current while the one row of preferences_snapshot_current
// exists: the triggers made with it delete that row at the first write to the table by any
// build, and this build drops triggers and row together in its first transaction that writes
// (a few bytes; the stale blob stays until the next snapshot replaces it).
constexpr const char* CreateSnapshotSql =
    "CREATE TABLE IF NOT EXISTS preferences_snapshot (id INTEGER PRIMARY KEY, data BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS preferences_snapshot_current (id INTEGER PRIMARY KEY)";
constexpr const char* SnapshotSql = "SELECT data FROM preferences_snapshot WHERE id = 1";
constexpr const char* SnapshotCurrentSql = "SELECT id FROM preferences_snapshot_current WHERE id = 1";
constexpr const char* SnapshotGuardedSql =
    "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN ('preferences_snapshot_insert', "
    "'preferences_snapshot_update', 'preferences_snapshot_delete')";
constexpr const char* GuardSnapshotSql =
    "INSERT OR REPLACE INTO preferences_snapshot_current (id) VALUES (1);"
    "CREATE TRIGGER IF NOT EXISTS preferences_snapshot_insert AFTER INSERT ON preferences "
    "BEGIN DELETE FROM preferences_snapshot_current; END;"
    "CREATE TRIGGER IF NOT EXISTS preferences_snapshot_update AFTER UPDATE ON preferences "
    "BEGIN DELETE FROM preferences_snapshot_current; END;"
    "CREATE TRIGGER IF NOT EXISTS preferences_snapshot_delete AFTER DELETE ON preferences "
    "BEGIN DELETE FROM preferences_snapshot_current; END;";
constexpr const char* DropSnapshotSql =
    "DROP TRIGGER IF EXISTS preferences_snapshot_insert;"
    "DROP TRIGGER IF EXISTS preferences_snapshot_update;"
    "DROP TRIGGER IF EXISTS preferences_snapshot_delete;"
    "DELETE FROM preferences_snapshot_current;";
constexpr int SnapshotTriggers = 3;
// The blob: this tag, the count of keys (4 bytes), then per key its length (4 bytes), its
// bytes, its kind (1 byte, as in the table) and its value: an int or a float's bits (4
// bytes), or a string's length (4 bytes) and bytes. Numbers little-endian.
constexpr std::string_view SnapshotTag = "tolprefs-snapshot-1";

// These numbers are stored in the kind column of existing files. Renumbering them would make old
// rows load as the wrong kind; a new kind needs an unused number.
enum class KindCode : int { Int = 1, Float = 2, String = 3 };

// Resets a statement and drops its bindings when the scope ends, error paths included.
class ResetOnExit {
 public:
  explicit ResetOnExit(sqlite3_stmt* statement) : statement_(statement) {}
  ~ResetOnExit() {
    // The reset must come before the statement can be bound again, and it also ends a read that
    // stopped halfway. Clearing the bindings then drops pointers into caller strings that were
    // bound without a copy.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  sqlite3_stmt* statement_;
};

// An empty view may carry a null pointer, which SQLite would bind as NULL instead of "".
const char* BindableText(std::string_view text) { return text.data() != nullptr ? text.data() : ""; }

void PutU32(std::string& out, std::uint32_t value) {
  const char bytes[4] = {static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff),
                         static_cast<char>((value >> 16) & 0xff), static_cast<char>((value >> 24) & 0xff)};
  out.append(bytes, 4);
}

void PutBytes(std::string& out, std::string_view bytes) {
  PutU32(out, static_cast<std::uint32_t>(bytes.size()));
  out.append(bytes);
}

std::string SnapshotOf(const KeyTable& table) {
  std::size_t size = SnapshotTag.size() + 4;
  for (const KeyTable::Entry& entry : table.Entries()) {
    size += 9 + entry.keySize + (entry.kind == KeyTable::Kind::String ? 4 + entry.valueSize : 0);
  }
  std::string out;
  out.reserve(size);
  out.append(SnapshotTag);
  PutU32(out, static_cast<std::uint32_t>(table.Size()));
  for (const KeyTable::Entry& entry : table.Entries()) {
    PutBytes(out, table.KeyOf(entry));
    out.push_back(static_cast<char>(entry.kind));
    if (entry.kind == KeyTable::Kind::String) {
      PutBytes(out, table.TextOf(entry));
    } else {
      PutU32(out, static_cast<std::uint32_t>(entry.valueAt));
    }
  }
  return out;
}

// Reads the snapshot blob that is `table`'s arena into its entries, which point into it;
// false for anything but a whole, well-formed snapshot.
class SnapshotReader {
 public:
  explicit SnapshotReader(KeyTable& table)
      : table_(table),
        begin_(reinterpret_cast<const unsigned char*>(table.Arena().data())),
        at_(begin_),
        end_(begin_ + table.Arena().size()) {}

  bool Read() {
    if (static_cast<std::size_t>(end_ - at_) < SnapshotTag.size() ||
        std::memcmp(at_, SnapshotTag.data(), SnapshotTag.size()) != 0) {
      return false;
    }
    at_ += SnapshotTag.size();
    std::uint32_t count = 0;
    if (!U32(count) || count > static_cast<std::size_t>(end_ - at_) / 9) return false;
    table_.ReserveLoad(count, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
      KeyTable::Entry entry;
      std::uint32_t word = 0;
      std::uint64_t keyAt = 0;
      if (!Bytes(keyAt, entry.keySize) || at_ == end_) return false;
      entry.keyAt = keyAt;
      entry.kind = static_cast<KeyTable::Kind>(*at_++);
      switch (entry.kind) {
        case KeyTable::Kind::String:
          if (!Bytes(entry.valueAt, entry.valueSize)) return false;
          break;
        case KeyTable::Kind::Int:
        case KeyTable::Kind::Float:
          if (!U32(word)) return false;
          entry.valueAt = word;
          break;
        default:
          return false;
      }
      table_.AppendAt(entry);
    }
    return at_ == end_;
  }

 private:
  bool U32(std::uint32_t& value) {
    if (end_ - at_ < 4) return false;
    value = static_cast<std::uint32_t>(at_[0]) | (static_cast<std::uint32_t>(at_[1]) << 8) |
            (static_cast<std::uint32_t>(at_[2]) << 16) | (static_cast<std::uint32_t>(at_[3]) << 24);
    at_ += 4;
    return true;
  }
  bool Bytes(std::uint64_t& place, std::uint32_t& size) {
    if (!U32(size) || static_cast<std::size_t>(end_ - at_) < size) return false;
    place = static_cast<std::uint64_t>(at_ - begin_);
    at_ += size;
    return true;
  }

  KeyTable& table_;
  const unsigned char* begin_;
  const unsigned char* at_;
  const unsigned char* end_;
};

bool IsOneOf(int value, std::initializer_list<int> set) {
  for (const int candidate : set) {
    if (value == candidate) return true;
  }
  return false;
}

// The kind and plain cause of an SQLite failure, from its result code and the system error.
std::pair<StoreProblemKind, const char*> Classify(int code, int systemError) {
  // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xff gives 5, SQLITE_BUSY.
  const int primary = code & 0xff;
  // The order of the tests matters. A full disk can surface as a general I/O error, so the system
  // error is consulted first; likewise an SQLITE_CANTOPEN with EACCES is reported as read-only
  // because that test precedes the one for CANTOPEN.
  if (IsOneOf(systemError, {ENOSPC, EFBIG, EDQUOT}) || primary == SQLITE_FULL) {
    return {StoreProblemKind::DiskFull, "the disk is full"};
  }
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    return {StoreProblemKind::Locked, "locked by another process"};
  }
  if (primary == SQLITE_READONLY || primary == SQLITE_PERM || IsOneOf(systemError, {EROFS, EACCES, EPERM})) {
    return {StoreProblemKind::ReadOnly, "the file or its folder is read-only"};
  }
  if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) {
    return {StoreProblemKind::NotAStore, "not a database"};
  }
  if (primary == SQLITE_CANTOPEN) {
    return {StoreProblemKind::CannotOpen, "the file cannot be opened"};
  }
  return {StoreProblemKind::Io, "I/O error"};
}

// Call this straight after the failing call, since later calls on the connection overwrite its
// code and text. A null connection means SQLite could not even allocate the handle, so there is no
// error to ask it for.
StoreProblem ProblemOf(const std::filesystem::path& file, sqlite3* db, const char* action) {
  if (db == nullptr) {
    return {StoreProblemKind::Io, StoreProblemMessage(file, action, "out of memory", "")};
  }
  const int code = sqlite3_extended_errcode(db);
  const int systemError = sqlite3_system_errno(db);
  const auto [kind, cause] = Classify(code, systemError);
  std::string detail = sqlite3_errmsg(db);
  if (systemError != 0) {
    detail += ": " + std::generic_category().message(systemError);
  }
  return {kind, StoreProblemMessage(file, action, cause, detail)};
}

// True for the failures that a second process creating or holding the file causes for a
// moment: its lock, or the rollback journal it deletes while switching the new file to WAL.
bool IsTransient(sqlite3* db) {
  // Without a connection there is no code to inspect, and running out of memory is not treated as
  // a passing condition.
  if (db == nullptr) return false;
  const int primary = sqlite3_extended_errcode(db) & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED ||
         (primary == SQLITE_IOERR && sqlite3_system_errno(db) == ENOENT);
}

}  // namespace

std::string StoreProblemMessage(const std::filesystem::path& file, std::string_view action, std::string_view cause,
                                std::string_view detail) {
  std::string message =
      "preference store \"" + file.string() + "\": " + std::string(action) + ": " + std::string(cause);
  // An empty detail leaves out the parentheses, so the message ends with the cause.
  if (!detail.empty()) {
    message += " (" + std::string(detail) + ")";
  }
  return message;
}

StoreDatabase::StoreDatabase(std::filesystem::path file, SqliteHandle db)
    : file_(std::move(file)), db_(std::move(db)) {}

StoreDatabase::~StoreDatabase() = default;

std::unique_ptr<StoreDatabase> StoreDatabase::Open(const std::filesystem::path& file,
                                                   std::chrono::milliseconds busyTimeout, StoreProblem& problem) {
  const std::filesystem::path folder = file.parent_path();
  if (!folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      const bool readOnly = IsOneOf(error.value(), {EROFS, EACCES, EPERM});
      problem = {readOnly ? StoreProblemKind::ReadOnly : StoreProblemKind::CannotOpen,
                 StoreProblemMessage(file, "cannot open", "cannot create the data folder \"" + folder.string() + "\"",
                                     error.message())};
      return nullptr;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + busyTimeout;
  for (;;) {
    sqlite3* raw = nullptr;
    const int openResult =
        sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    SqliteHandle handle(raw);  // owned even when opening failed: the handle must still be closed
    std::unique_ptr<StoreDatabase> db(new StoreDatabase(file, std::move(handle)));
    std::optional<StoreProblem> failure;
    if (openResult != SQLITE_OK) {
      failure = db->Problem("cannot open");
    } else {
      sqlite3_extended_result_codes(raw, 1);
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      sqlite3_busy_timeout(raw, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
      if (sqlite3_db_readonly(raw, "main") == 1) {
        problem = {StoreProblemKind::ReadOnly,
                   StoreProblemMessage(file, "cannot open", "the file or its folder is read-only", "")};
        return nullptr;
      }
      failure = db->PrepareAll();
    }
    if (!failure) {
      return db;
    }
    if (!IsTransient(db->db_.get()) || std::chrono::steady_clock::now() >= deadline) {
      problem = *failure;
      return nullptr;
    }
    db.reset();
    std::this_thread::sleep_for(OpenRetryPause);
  }
}

std::optional<StoreProblem> StoreDatabase::PrepareAll() {
  // The first statement that reads the file: a file that is not a database fails here.
  {
    SqliteStatement journal;
    if (auto failure = Prepare(journal, "PRAGMA journal_mode = WAL", "cannot open")) return failure;
    const int step = sqlite3_step(journal.get());
    if (step != SQLITE_ROW) return Problem("cannot open");
    const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(journal.get(), 0));
    if (mode == nullptr || std::string_view(mode) != "wal") {
      return StoreProblem{StoreProblemKind::CannotOpen,
                          StoreProblemMessage(file_, "cannot open", "cannot switch to write-ahead logging",
                                              std::string("journal mode ") + (mode != nullptr ? mode : "unknown"))};
    }
  }
  // Every batch is on the device when its commit returns; the commits run on the store's
  // worker thread, never on the caller's.
  if (auto failure = Execute("PRAGMA synchronous = FULL", "cannot open")) return failure;
  // Room for a store of 100k keys in the page cache (8 MB, only what is used): commits of many
  // keys then read no page twice from the file.
  if (auto failure = Execute("PRAGMA cache_size = -8192", "cannot open")) return failure;
  // Checkpoints are the worker's own decision (see the store), so it can run them between
  // batches instead of inside a commit.
  sqlite3_wal_hook(db_.get(), &StoreDatabase::OnWalCommit, this);
  // Taking the write lock proves at once that the file (and its folder, for the -wal and
  // -shm files) can be written.
  if (auto failure = Execute("BEGIN IMMEDIATE", "cannot open")) return failure;
  if (auto failure = Execute(CreateTableSql, "cannot open")) {
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return failure;
  }
  // A "preferences" table of another shape belongs to another application.
  const auto foreign = [&](SqliteStatement& slot, const char* sql) -> std::optional<StoreProblem> {
    sqlite3_stmt* raw = nullptr;
    const int result = sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    slot.reset(raw);
    if (result == SQLITE_OK) return std::nullopt;
    if ((result & 0xff) == SQLITE_ERROR) {
      return StoreProblem{
          StoreProblemKind::NotAStore,
          StoreProblemMessage(file_, "cannot open", "another application's database", sqlite3_errmsg(db_.get()))};
    }
    return Problem("cannot open");
  };
  std::optional<StoreProblem> failure;
  if (!failure) failure = foreign(put_, PutSql);
  if (!failure) failure = foreign(all_, AllSql);
  if (!failure) failure = Execute(CreateProgressSql, "cannot open");
  if (!failure) failure = Execute(CreateSnapshotSql, "cannot open");
  if (!failure) failure = foreign(snapshot_, SnapshotSql);
  if (!failure) failure = foreign(snapshotCurrent_, SnapshotCurrentSql);
  if (failure) {
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return failure;
  }
  if (auto commit = Execute("COMMIT", "cannot open")) {
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return commit;
  }
  for (auto [slot, sql] :
       {std::pair{&delete_, DeleteSql}, std::pair{&deleteAll_, DeleteAllSql}, std::pair{&count_, CountSql},
        std::pair{&progress_, ProgressSql}, std::pair{&setProgress_, SetProgressSql}, std::pair{&forget_, ForgetSql},
        std::pair{&snapshotGuarded_, SnapshotGuardedSql}}) {
    if (auto prepared = Prepare(*slot, sql, "cannot open")) return prepared;
  }
  return std::nullopt;
}

// On failure SQLite sets raw to null, so the slot ends up empty. The persistent flag tells SQLite
// that the statement will be kept and reused many times.
std::optional<StoreProblem> StoreDatabase::Prepare(SqliteStatement& slot, const char* sql, const char* action) {
  sqlite3_stmt* raw = nullptr;
  const int result = sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  slot.reset(raw);
  if (result != SQLITE_OK) return Problem(action);
  return std::nullopt;
}

std::optional<StoreProblem> StoreDatabase::Execute(const char* sql, const char* action) {
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) return Problem(action);
  return std::nullopt;
}

StoreProblem StoreDatabase::Problem(const char* action) const { return ProblemOf(file_, db_.get(), action); }

bool StoreDatabase::Load(KeyTable& table, StoreProblem& problem) {
  table.Clear();
  if (!LoadSnapshot(table)) {
    table.Clear();
    if (!LoadTable(table, problem)) return false;
  }
  table.BuildIndex();
  return true;
}

bool StoreDatabase::LoadSnapshot(KeyTable& table) {
  {
    sqlite3_stmt* statement = snapshotGuarded_.get();
    const ResetOnExit reset(statement);
    if (sqlite3_step(statement) != SQLITE_ROW || sqlite3_column_int(statement, 0) != SnapshotTriggers) return false;
  }
  {
    sqlite3_stmt* statement = snapshotCurrent_.get();
    const ResetOnExit reset(statement);
    if (sqlite3_step(statement) != SQLITE_ROW) return false;
  }
  // Straight from the file's pages into the arena, in one read.
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db_.get(), "main", "preferences_snapshot", "data", 1, 0, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return false;
  }
  KeyArena arena(static_cast<std::size_t>(std::max(sqlite3_blob_bytes(blob), 0)), '\0');
  const bool read = sqlite3_blob_read(blob, arena.data(), static_cast<int>(arena.size()), 0) == SQLITE_OK;
  sqlite3_blob_close(blob);
  if (!read) {
    snapshotUnreadable_ = true;
    return false;
  }
  table.AdoptArena(std::move(arena));
  // A snapshot that does not read whole is ignored (the table says the same, row by row) and
  // replaced at the next WriteSnapshot.
  snapshotUnreadable_ = !SnapshotReader(table).Read();
  return !snapshotUnreadable_;
}

std::optional<StoreProblem> StoreDatabase::WriteSnapshot() {
  if (auto failure = Execute("BEGIN IMMEDIATE", "cannot save")) return failure;
  const auto fail = [&](const char* action) {
    StoreProblem problem = Problem(action);
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return problem;
  };
  bool current = false;
  {
    sqlite3_stmt* guarded = snapshotGuarded_.get();
    const ResetOnExit resetGuarded(guarded);
    sqlite3_stmt* snapshot = snapshotCurrent_.get();
    const ResetOnExit resetSnapshot(snapshot);
    current = !snapshotUnreadable_ && sqlite3_step(guarded) == SQLITE_ROW &&
              sqlite3_column_int(guarded, 0) == SnapshotTriggers && sqlite3_step(snapshot) == SQLITE_ROW;
  }
  // Taken from the table inside the transaction, so it says what the file says (another
  // process may have written keys this one does not hold).
  KeyTable table;
  StoreProblem problem;
  if (!current && !LoadTable(table, problem)) {
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return problem;
  }
  if (current || table.Size() < SnapshotKeys) {
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return std::nullopt;
  }
  const std::string blob = SnapshotOf(table);
  {
    SqliteStatement insert;
    if (Prepare(insert, "INSERT OR REPLACE INTO preferences_snapshot (id, data) VALUES (1, ?1)", "cannot save")) {
      return fail("cannot save");
    }
    sqlite3_bind_blob64(insert.get(), 1, blob.data(), blob.size(), SQLITE_STATIC);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) return fail("cannot save");
  }
  if (sqlite3_exec(db_.get(), GuardSnapshotSql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail("cannot save");
  if (sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail("cannot save");
  snapshotUnreadable_ = false;
  return std::nullopt;
}

bool StoreDatabase::DropSnapshot() {
  bool guarded = false;
  {
    sqlite3_stmt* statement = snapshotGuarded_.get();
    const ResetOnExit reset(statement);
    guarded = sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) > 0;
  }
  return !guarded || sqlite3_exec(db_.get(), DropSnapshotSql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool StoreDatabase::LoadTable(KeyTable& table, StoreProblem& problem) {
  {
    sqlite3_stmt* counting = count_.get();
    const ResetOnExit reset(counting);
    if (sqlite3_step(counting) == SQLITE_ROW) {
      const auto count = static_cast<std::size_t>(sqlite3_column_int64(counting, 0));
      table.ReserveLoad(count, count * 16);
    }
  }
  sqlite3_stmt* statement = all_.get();
  const ResetOnExit reset(statement);
  for (;;) {
    const int step = sqlite3_step(statement);
    if (step == SQLITE_DONE) return true;
    if (step != SQLITE_ROW) {
      problem = Problem("cannot read");
      return false;
    }
    const auto* keyText = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    const std::string_view key(keyText != nullptr ? keyText : "",
                               static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
    switch (static_cast<KindCode>(sqlite3_column_int(statement, 1))) {
      case KindCode::Int:
        table.Append(key, StoredValue(sqlite3_column_int(statement, 2)));
        break;
      case KindCode::Float: {
        // SQLite stores NaN as NULL.
        const float value = sqlite3_column_type(statement, 2) == SQLITE_NULL
                                ? std::numeric_limits<float>::quiet_NaN()
                                : static_cast<float>(sqlite3_column_double(statement, 2));
        table.Append(key, StoredValue(value));
        break;
      }
      case KindCode::String: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 2));
        const int size = sqlite3_column_bytes(statement, 2);
        table.AppendText(key, std::string_view(text != nullptr ? text : "", static_cast<std::size_t>(size)));
        break;
      }
      default:
        break;  // a kind this version does not know reads as absent
    }
  }
}

std::optional<StoreProblem> StoreDatabase::Apply(std::span<const StoreChange> changes, std::uint64_t generation,
                                                 std::uint64_t lastApplied) {
  if (auto failure = Execute("BEGIN IMMEDIATE", "cannot write")) return failure;
  const auto fail = [&](const char* action) {
    StoreProblem problem = Problem(action);
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return problem;
  };
  // The table changes: a snapshot of it would no longer be current.
  if (!DropSnapshot()) return fail("cannot write");
  for (const StoreChange& change : changes) {
    sqlite3_stmt* statement = nullptr;
    switch (change.op) {
      case StoreChange::Op::Set:
        statement = put_.get();
        break;
      case StoreChange::Op::Delete:
        statement = delete_.get();
        break;
      case StoreChange::Op::DeleteAll:
        statement = deleteAll_.get();
        break;
      case StoreChange::Op::Group:
        continue;  // only heads a journal record; never applied
    }
    const ResetOnExit reset(statement);
    if (change.op != StoreChange::Op::DeleteAll) {
      sqlite3_bind_text(statement, 1, BindableText(change.key), static_cast<int>(change.key.size()), SQLITE_STATIC);
    }
    if (change.op == StoreChange::Op::Set) {
      if (const int* i = std::get_if<int>(&change.value)) {
        sqlite3_bind_int(statement, 2, static_cast<int>(KindCode::Int));
        sqlite3_bind_int(statement, 3, *i);
      } else if (const float* f = std::get_if<float>(&change.value)) {
        // Every float is exact as a double; NaN is stored as NULL, which LoadTable maps back.
        sqlite3_bind_int(statement, 2, static_cast<int>(KindCode::Float));
        sqlite3_bind_double(statement, 3, static_cast<double>(*f));
      } else {
        const std::string& s = std::get<std::string>(change.value);
        sqlite3_bind_int(statement, 2, static_cast<int>(KindCode::String));
        sqlite3_bind_text(statement, 3, BindableText(s), static_cast<int>(s.size()), SQLITE_STATIC);
      }
    }
    if (sqlite3_step(statement) != SQLITE_DONE) return fail("cannot write");
  }
  {
    sqlite3_stmt* statement = setProgress_.get();
    const ResetOnExit reset(statement);
    sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(generation));
    sqlite3_bind_int64(statement, 2, static_cast<sqlite3_int64>(lastApplied));
    if (sqlite3_step(statement) != SQLITE_DONE) return fail("cannot write");
  }
  if (sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail("cannot write");
  return std::nullopt;
}

std::uint64_t StoreDatabase::AppliedThrough(std::uint64_t generation) {
  sqlite3_stmt* statement = progress_.get();
  const ResetOnExit reset(statement);
  sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(generation));
  // A step without a row gives 0, whether the generation has no record or the read failed, so 0
  // alone does not prove that nothing was applied.
  if (sqlite3_step(statement) != SQLITE_ROW) return 0;
  return static_cast<std::uint64_t>(sqlite3_column_int64(statement, 0));
}

// With no transaction open, the delete commits on its own. A generation without a row is simply a
// delete that matches nothing.
void StoreDatabase::ForgetGeneration(std::uint64_t generation) {
  sqlite3_stmt* statement = forget_.get();
  const ResetOnExit reset(statement);
  sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(generation));
  sqlite3_step(statement);  // a row left behind only costs a few bytes
}

// SQLite calls this after a commit in WAL mode, with the pages now in the whole log, not those
// just added. The self pointer was registered in PrepareAll, so the object must stay at one
// address. SQLite has a single hook per connection, and turning on automatic checkpoints would
// replace this one.
int StoreDatabase::OnWalCommit(void* self, sqlite3*, const char*, int pages) {
  static_cast<StoreDatabase*>(self)->walPages_ = pages;
  return SQLITE_OK;
}

// A passive checkpoint does not wait for readers or writers, so it can succeed after copying only
// part of the log. With 1200 pages logged and 700 copied, the count stays 1200 and a caller
// comparing it with a limit of 1000 still sees work to do; with all 1200 copied it becomes 0. An
// error leaves the count as it was.
std::optional<StoreProblem> StoreDatabase::Checkpoint() {
  int logPages = 0;
  int copiedPages = 0;
  if (sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logPages, &copiedPages) != SQLITE_OK) {
    return Problem("cannot save");
  }
  // Fully copied: the next commit starts the log over.
  walPages_ = logPages == copiedPages ? 0 : logPages;
  return std::nullopt;
}

}  // namespace detail
}  // namespace Engine
