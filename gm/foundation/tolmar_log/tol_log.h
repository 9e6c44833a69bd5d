#pragma once
/// One logger per GM component: tags each line with the component's name, filters by a
/// per-logger minimum level and writes to the platform log. Nothing is written unless the
/// process-wide switch TolLog::IsDebugModeOn is on (off at start; a debug host or a test
/// turns it on). Never throws, never blocks, keeps no history.

#include <cstdint>
#include <string>
#include <string_view>

namespace TolmarLog {

/// Log levels; compared by their numeric values.
enum class DebugLevels : std::int32_t {
  None = 0,
  Debug = 5,
  Info = 10,
  Warning = 20,
  Exception = 30,
  Error = 40,
  Special = 50,
};

/// A component's logger. Main thread; the platform log is the only shared sink.
class TolLog {
 public:
  /// Process-wide master switch; when false no logger writes anything. False at start.
  static inline bool IsDebugModeOn = false;

  /// Minimum level this logger lets through; the owner may change it at any time.
  DebugLevels DebugLevel;

  /// A logger for `componentName` (may be empty) passing levels >= `debugLevel`.
  TolLog(std::string componentName, DebugLevels debugLevel);

  /// The decorated name "[name] " (empty when the bare name is empty).
  std::string ComponentName() const;
  /// Stores a new bare name (undecorated); affects every later line.
  void SetComponentName(std::string componentName) { _componentName = std::move(componentName); }

  /// Emits `log` at level Debug (to the warning entry, marked "[DEBUG] ").
  void Debug(std::string_view log, std::string_view prefix = {}) const;
  /// Emits `log` at level Info (information entry).
  void Info(std::string_view log, std::string_view prefix = {}) const;
  /// Emits `log` at level Warning (warning entry).
  void Warning(std::string_view log, std::string_view prefix = {}) const;
  /// Emits `log` at level Error (error entry).
  void Error(std::string_view log, std::string_view prefix = {}) const;

 private:
  bool Passes(DebugLevels level) const {
    return static_cast<std::int32_t>(DebugLevel) <= static_cast<std::int32_t>(level);
  }
  void ShowLog(std::string_view log, DebugLevels debugLevel, std::string_view prefix) const;

  std::string _componentName;
};

}  // namespace TolmarLog
