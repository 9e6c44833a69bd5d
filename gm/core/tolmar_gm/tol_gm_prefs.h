#pragma once
/// The GM library's access to the engine's preference store. The GM library throws nothing to
/// its callers, so a store failure (unopenable file, full disk) is written to the platform's
/// error log, whatever the debug switch, and a read then yields its default. Bools are stored as
/// the ints 1 and 0 and read as true exactly when the stored int is 1.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/store/preference_store.h"

namespace TolmarGM {

/// Static helpers over the current runtime's preference store. Main thread.
class TolGmPrefs {
 public:
  /// True when `key` holds a value of any kind.
  static bool HasKey(std::string_view key);
  /// The int under `key`, or `defaultValue`.
  static int GetInt(std::string_view key, int defaultValue = 0);
  /// Stores an int under `key`.
  static void SetInt(std::string_view key, int value);
  /// The string under `key`, or `defaultValue`.
  static std::string GetString(std::string_view key, std::string_view defaultValue = "");
  /// Stores a string under `key`.
  static void SetString(std::string_view key, std::string_view value);
  /// True exactly when `key` holds the int 1.
  static bool GetBool(std::string_view key);
  /// Stores 1 for true, 0 for false.
  static void SetBool(std::string_view key, bool value);
  /// Removes `key`.
  static void DeleteKey(std::string_view key);

  /// Makes every write through TolGmPrefs while it is open one write of the store: a process
  /// killed at any moment keeps all of them or none. Reads through TolGmPrefs inside it see its
  /// writes. Ends (and writes) at Commit() or when it goes out of scope; a transaction opened
  /// inside another joins the outer one. Main thread only; stack objects only.
  class Transaction {
   public:
    Transaction();
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    /// Writes what was collected (an inner transaction leaves that to the outer one) and ends it.
    void Commit();

   private:
    friend class TolGmPrefs;
    using Value = std::optional<std::variant<int, std::string>>;  // nullopt: deleted
    bool joined_ = false;                                         // opened inside another, which does the writing
    bool open_ = true;
    Engine::StoreBatch batch_;
    std::map<std::string, Value, std::less<>> written_;
  };

 private:
  static Transaction* Open();
};

}  // namespace TolmarGM
