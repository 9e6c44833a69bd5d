#pragma once
// The preference store: ints, floats and strings by key, kept in one SQLite file.
//
// Every Set/Delete call is its own committed transaction before it returns, so a process that
// is killed at any moment afterwards loses nothing that was written (see StoreDurability for
// power loss). A key holds one kind of value: writing another kind replaces it, and reading a
// key as a kind it does not hold gives the default. Keys and strings are byte strings (UTF-8
// by convention); a string may hold any bytes, NUL included.
//
// Errors (a file that cannot be opened, is not a store, or cannot be written; a full disk)
// throw StoreError naming the file; a write is never dropped silently.
// One store object per file per process; not thread-safe (use it from the main thread).

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace Engine {

/// A preference store file could not be opened, read or written; the message names the file.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// What a returned write survives.
enum class StoreDurability {
    /// The commit is in the operating system's file cache when the call returns: survives the
    /// process being killed, not a power cut or kernel crash before the OS writes it out
    /// (seconds). SQLite WAL with synchronous=NORMAL; the file itself never corrupts.
    ProcessCrash,
    /// Every commit is flushed to the device (fsync) before the call returns: survives power
    /// loss as well, at the price of one device flush per write (synchronous=FULL).
    PowerLoss,
};

namespace detail {
struct SqliteCloser {
    void operator()(sqlite3* db) const noexcept;
};
struct SqliteFinalizer {
    void operator()(sqlite3_stmt* statement) const noexcept;
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteFinalizer>;
}  // namespace detail

/// Key/value preferences backed by an SQLite file in WAL mode.
class PreferenceStore {
public:
    /// Opens the store at `file`, creating it and its parent folders when missing; throws
    /// StoreError when the folder or file cannot be created, the file is not a store, or it
    /// cannot be written. The default durability is the process-kill guarantee.
    explicit PreferenceStore(std::filesystem::path file,
                             StoreDurability durability = StoreDurability::ProcessCrash);
    ~PreferenceStore();
    PreferenceStore(const PreferenceStore&) = delete;
    PreferenceStore& operator=(const PreferenceStore&) = delete;

    /// Stores an int under `key`, replacing any value of any kind; committed on return.
    void SetInt(std::string_view key, int value);
    /// The int under `key`, or `defaultValue` when the key is absent or holds another kind.
    int GetInt(std::string_view key, int defaultValue = 0) const;
    /// Stores a float under `key` (NaN and infinities included); committed on return.
    void SetFloat(std::string_view key, float value);
    /// The float under `key`, or `defaultValue` when the key is absent or holds another kind.
    float GetFloat(std::string_view key, float defaultValue = 0) const;
    /// Stores a string under `key` (any bytes; "" is a present value); committed on return.
    void SetString(std::string_view key, std::string_view value);
    /// The string under `key`, or `defaultValue` when the key is absent or holds another kind.
    std::string GetString(std::string_view key, std::string_view defaultValue = "") const;

    /// True when `key` holds a value of any kind.
    bool HasKey(std::string_view key) const;
    /// Removes `key` (nothing happens when absent); committed on return.
    void DeleteKey(std::string_view key);
    /// Removes every key; committed on return.
    void DeleteAll();
    /// Writes everything committed so far into the main file and flushes it to the device, so
    /// it survives power loss too (writes already survive a killed process without it).
    void Save();

    /// The store's file, as given.
    const std::filesystem::path& File() const { return file_; }

private:
    enum class Kind : int { Int = 1, Float = 2, String = 3 };

    void Open(StoreDurability durability);
    sqlite3_stmt* Prepare(detail::SqliteStatement& slot, const char* sql);
    void Execute(const char* sql, std::string_view action);
    sqlite3_stmt* BeginPut(std::string_view key, Kind kind) const;
    void BindKey(sqlite3_stmt* statement, std::string_view key) const;
    /// Runs a bound write statement to completion and resets it; throws on failure.
    void FinishWrite(sqlite3_stmt* statement, std::string_view action, std::string_view key) const;
    /// Steps the lookup of `key`: true on a row holding `kind` (the statement stays on the row
    /// until reset), false when absent or of another kind.
    bool Find(std::string_view key, Kind kind) const;
    [[noreturn]] void Fail(std::string_view action, std::string_view key = {}) const;

    std::filesystem::path file_;
    detail::SqliteHandle db_;
    // Statements prepared once at open; declared after db_ so they finalize before it closes.
    detail::SqliteStatement put_;
    detail::SqliteStatement get_;
    detail::SqliteStatement has_;
    detail::SqliteStatement delete_;
    detail::SqliteStatement deleteAll_;
};

}  // namespace Engine
