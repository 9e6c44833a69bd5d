#pragma once
// The preference store's vocabulary shared by its parts: stored values, the changes made to
// them and the problems met on the way to the file.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace Engine {

/// Why the preference store could not reach its file (see StoreProblem).
enum class StoreProblemKind {
  /// Another process holds the file's lock longer than the store waits.
  Locked,
  /// The file or its folder cannot be written (permissions, a read-only or immutable file).
  ReadOnly,
  /// The disk (or the process's file size limit) is full.
  DiskFull,
  /// The operating system reported an input/output error.
  Io,
  /// The file is not a database, or a database of another application.
  NotAStore,
  /// The data folder or the file cannot be created or opened.
  CannotOpen,
};

/// "locked", "read-only", "disk full", "I/O error", "not a preference store" or "cannot open".
const char* ToString(StoreProblemKind kind);

/// A failure to open, read or write the store's file. The message names the file, what the
/// store was doing and the cause, for example
/// `preference store "/data/prefs.sqlite": cannot open: locked by another process (database is locked)`.
struct StoreProblem {
  StoreProblemKind kind = StoreProblemKind::Io;
  std::string message;
};

namespace detail {

/// One stored value: an int, a float or a string (any bytes).
using StoredValue = std::variant<int, float, std::string>;

/// One change to the store, numbered in the order it was made (1, 2, ...).
struct StoreChange {
  /// Group only heads a journal record of several changes; no change in memory has it.
  enum class Op : std::uint8_t { Set = 1, Delete = 2, DeleteAll = 3, Group = 4 };
  std::uint64_t sequence = 0;
  Op op = Op::Set;
  std::string key;
  StoredValue value;  // for Set only
  /// False for every change of a StoreBatch but its last: the worker never splits a write
  /// between two transactions of the file.
  bool endsWrite = true;
  /// When the write was made (for the store's back-pressure); not journaled.
  std::chrono::steady_clock::time_point made{};
};

}  // namespace detail
}  // namespace Engine
