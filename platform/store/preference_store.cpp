#include "platform/store/preference_store.h"

#include <sqlite3.h>

#include <climits>
#include <cmath>
#include <limits>
#include <system_error>

namespace Engine {
namespace detail {

void SqliteCloser::operator()(sqlite3* db) const noexcept {
    sqlite3_close_v2(db);
}

void SqliteFinalizer::operator()(sqlite3_stmt* statement) const noexcept {
    sqlite3_finalize(statement);
}

}  // namespace detail

namespace {

// How long a write waits for another connection (a second process on the same file) to
// release the write lock before it fails, in milliseconds. Our own writes never wait.
constexpr int BusyTimeoutMilliseconds = 2000;

// The schema: one row per key; `kind` says which of the value kinds `value` holds.
constexpr const char* CreateTableSql =
    "CREATE TABLE IF NOT EXISTS preferences ("
    "key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value) WITHOUT ROWID";
constexpr const char* PutSql = "INSERT OR REPLACE INTO preferences (key, kind, value) VALUES (?1, ?2, ?3)";
constexpr const char* GetSql = "SELECT kind, value FROM preferences WHERE key = ?1";
constexpr const char* HasSql = "SELECT 1 FROM preferences WHERE key = ?1";
constexpr const char* DeleteSql = "DELETE FROM preferences WHERE key = ?1";
constexpr const char* DeleteAllSql = "DELETE FROM preferences";

// Resets a cached statement and drops its bindings when the scope ends, error paths included,
// so no statement stays open (holding a read transaction) or points at a caller's buffers.
class ResetOnExit {
public:
    explicit ResetOnExit(sqlite3_stmt* statement) : statement_(statement) {}
    ~ResetOnExit() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;

private:
    sqlite3_stmt* statement_;
};

// Text of a byte string for binding: an empty view may carry a null pointer, which SQLite
// would bind as NULL instead of "".
const char* BindableText(std::string_view text) {
    return text.data() != nullptr ? text.data() : "";
}

std::string Quoted(const std::filesystem::path& path) {
    return "\"" + path.string() + "\"";
}

}  // namespace

PreferenceStore::PreferenceStore(std::filesystem::path file, StoreDurability durability)
    : file_(std::move(file)) {
    Open(durability);
}

PreferenceStore::~PreferenceStore() = default;

void PreferenceStore::Open(StoreDurability durability) {
    const std::filesystem::path folder = file_.parent_path();
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            throw StoreError("preference store " + Quoted(file_) + ": cannot create the data folder " +
                             Quoted(folder) + ": " + error.message());
        }
    }

    sqlite3* raw = nullptr;
    const int openResult = sqlite3_open_v2(file_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db_.reset(raw);  // owned even when opening failed: the handle must still be closed
    if (openResult != SQLITE_OK) {
        Fail("cannot open the file");
    }
    sqlite3_extended_result_codes(db_.get(), 1);
    sqlite3_busy_timeout(db_.get(), BusyTimeoutMilliseconds);
    if (sqlite3_db_readonly(db_.get(), "main") == 1) {
        throw StoreError("preference store " + Quoted(file_) + ": cannot be written: the file is read-only");
    }

    // The first statement that reads the file: a file that is not a database fails here.
    {
        detail::SqliteStatement journal;
        sqlite3_stmt* statement = Prepare(journal, "PRAGMA journal_mode = WAL");
        if (sqlite3_step(statement) != SQLITE_ROW) {
            Fail("cannot open the file");
        }
        const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        if (mode == nullptr || std::string_view(mode) != "wal") {
            throw StoreError("preference store " + Quoted(file_) + ": cannot switch to write-ahead logging (journal mode " +
                             (mode != nullptr ? std::string(mode) : std::string("unknown")) + ")");
        }
    }
    // Durability of a returned write. In WAL mode a commit appends to the -wal file; with
    // NORMAL that append reaches the OS file cache before the call returns, which a killed
    // process cannot take back: the next open replays it. Only a power cut or kernel crash
    // before the OS writes the cache out can lose the last commits (never corrupt the file).
    // FULL adds an fsync of the -wal file to every commit for the power-loss guarantee.
    Execute(durability == StoreDurability::PowerLoss ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL",
            "cannot set the durability");

    // Taking the write lock proves at once that the file (and its folder, for the -wal and
    // -shm files) can be written, instead of failing on the first Set call.
    Execute("BEGIN IMMEDIATE", "cannot be written");
    Execute(CreateTableSql, "cannot be written");
    Execute("COMMIT", "cannot be written");

    Prepare(put_, PutSql);
    Prepare(get_, GetSql);
    Prepare(has_, HasSql);
    Prepare(delete_, DeleteSql);
    Prepare(deleteAll_, DeleteAllSql);
}

sqlite3_stmt* PreferenceStore::Prepare(detail::SqliteStatement& slot, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    const int result = sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    slot.reset(raw);
    if (result != SQLITE_OK) {
        // A database whose "preferences" table has another shape is not one of our stores.
        Fail(result == SQLITE_NOTADB ? "cannot open the file" : "is not a preference store");
    }
    return raw;
}

void PreferenceStore::Execute(const char* sql, std::string_view action) {
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        Fail(action);
    }
}

void PreferenceStore::Fail(std::string_view action, std::string_view key) const {
    std::string message = "preference store " + Quoted(file_) + ": " + std::string(action);
    if (key.data() != nullptr) {
        message += " \"" + std::string(key) + "\"";
    }
    message += ": ";
    if (db_ == nullptr) {
        throw StoreError(message + "out of memory");
    }
    message += sqlite3_errmsg(db_.get());
    // For file errors the operating system's reason says more ("No space left on device").
    const int primary = sqlite3_extended_errcode(db_.get()) & 0xff;
    const int systemError = sqlite3_system_errno(db_.get());
    if ((primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_CANTOPEN) && systemError != 0) {
        message += " (" + std::generic_category().message(systemError) + ")";
    }
    throw StoreError(message);
}

void PreferenceStore::BindKey(sqlite3_stmt* statement, std::string_view key) const {
    if (key.size() > static_cast<std::size_t>(INT_MAX)) {
        throw StoreError("preference store " + Quoted(file_) + ": key too long");
    }
    // SQLITE_STATIC: the key outlives the step; ResetOnExit drops the binding right after.
    if (sqlite3_bind_text(statement, 1, BindableText(key), static_cast<int>(key.size()), SQLITE_STATIC) != SQLITE_OK) {
        Fail("cannot bind key", key);
    }
}

sqlite3_stmt* PreferenceStore::BeginPut(std::string_view key, Kind kind) const {
    sqlite3_stmt* statement = put_.get();
    BindKey(statement, key);
    sqlite3_bind_int(statement, 2, static_cast<int>(kind));
    return statement;
}

void PreferenceStore::FinishWrite(sqlite3_stmt* statement, std::string_view action, std::string_view key) const {
    // Autocommit: the statement is its own transaction, committed (or rolled back) by the step.
    if (sqlite3_step(statement) != SQLITE_DONE) {
        Fail(action, key);
    }
}

bool PreferenceStore::Find(std::string_view key, Kind kind) const {
    sqlite3_stmt* statement = get_.get();
    BindKey(statement, key);
    const int result = sqlite3_step(statement);
    if (result == SQLITE_DONE) {
        return false;
    }
    if (result != SQLITE_ROW) {
        Fail("cannot read key", key);
    }
    return sqlite3_column_int(statement, 0) == static_cast<int>(kind);
}

void PreferenceStore::SetInt(std::string_view key, int value) {
    sqlite3_stmt* statement = put_.get();
    const ResetOnExit reset(statement);
    BeginPut(key, Kind::Int);
    sqlite3_bind_int(statement, 3, value);
    FinishWrite(statement, "cannot write key", key);
}

int PreferenceStore::GetInt(std::string_view key, int defaultValue) const {
    const ResetOnExit reset(get_.get());
    return Find(key, Kind::Int) ? sqlite3_column_int(get_.get(), 1) : defaultValue;
}

void PreferenceStore::SetFloat(std::string_view key, float value) {
    sqlite3_stmt* statement = put_.get();
    const ResetOnExit reset(statement);
    BeginPut(key, Kind::Float);
    // Every float is exact as a double. SQLite stores NaN as NULL, which GetFloat maps back.
    sqlite3_bind_double(statement, 3, static_cast<double>(value));
    FinishWrite(statement, "cannot write key", key);
}

float PreferenceStore::GetFloat(std::string_view key, float defaultValue) const {
    sqlite3_stmt* statement = get_.get();
    const ResetOnExit reset(statement);
    if (!Find(key, Kind::Float)) {
        return defaultValue;
    }
    if (sqlite3_column_type(statement, 1) == SQLITE_NULL) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    return static_cast<float>(sqlite3_column_double(statement, 1));
}

void PreferenceStore::SetString(std::string_view key, std::string_view value) {
    sqlite3_stmt* statement = put_.get();
    const ResetOnExit reset(statement);
    BeginPut(key, Kind::String);
    if (value.size() > static_cast<std::size_t>(INT_MAX)) {
        throw StoreError("preference store " + Quoted(file_) + ": value of key \"" + std::string(key) + "\" too long");
    }
    if (sqlite3_bind_text(statement, 3, BindableText(value), static_cast<int>(value.size()), SQLITE_STATIC) != SQLITE_OK) {
        Fail("cannot write key", key);
    }
    FinishWrite(statement, "cannot write key", key);
}

std::string PreferenceStore::GetString(std::string_view key, std::string_view defaultValue) const {
    sqlite3_stmt* statement = get_.get();
    const ResetOnExit reset(statement);
    if (!Find(key, Kind::String)) {
        return std::string(defaultValue);
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
    const int size = sqlite3_column_bytes(statement, 1);
    if (text == nullptr) {
        if (sqlite3_errcode(db_.get()) == SQLITE_NOMEM) {
            Fail("cannot read key", key);
        }
        return std::string();
    }
    return std::string(text, static_cast<std::size_t>(size));
}

bool PreferenceStore::HasKey(std::string_view key) const {
    sqlite3_stmt* statement = has_.get();
    const ResetOnExit reset(statement);
    BindKey(statement, key);
    const int result = sqlite3_step(statement);
    if (result != SQLITE_ROW && result != SQLITE_DONE) {
        Fail("cannot read key", key);
    }
    return result == SQLITE_ROW;
}

void PreferenceStore::DeleteKey(std::string_view key) {
    sqlite3_stmt* statement = delete_.get();
    const ResetOnExit reset(statement);
    BindKey(statement, key);
    FinishWrite(statement, "cannot delete key", key);
}

void PreferenceStore::DeleteAll() {
    sqlite3_stmt* statement = deleteAll_.get();
    const ResetOnExit reset(statement);
    FinishWrite(statement, "cannot delete all keys", {});
}

void PreferenceStore::Save() {
    // A checkpoint syncs the -wal file, copies it into the main file and syncs that (also with
    // synchronous = NORMAL), which makes everything committed so far survive power loss.
    if (sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) != SQLITE_OK) {
        Fail("cannot save");
    }
}

}  // namespace Engine
