#pragma once
/// The platform log: information, warning, error and exception entries.
///
/// Entries go to standard error (unless silenced) and to every registered sink (the runner's
/// trace, a test's LogCapture). Process-wide and thread-safe: the network thread may log too.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Engine {

/// Kind of a log entry.
enum class LogKind { Info, Warning, Error, Exception };

/// "info", "warning", "error" or "exception".
const char* ToString(LogKind kind);

/// The text of an exception: what() for std::exception, "unknown exception" otherwise.
std::string DescribeException(const std::exception_ptr& error);

/// One log entry.
struct LogEntry {
  LogKind kind = LogKind::Info;
  std::string text;
};

/// The process-wide platform log.
class Log {
 public:
  using Sink = std::function<void(const LogEntry&)>;

  static void Info(std::string_view text);
  static void Warning(std::string_view text);
  static void Error(std::string_view text);
  static void Exception(std::string_view text);
  static void Write(LogKind kind, std::string_view text);

  /// Adds a sink that sees every later entry; returns the token for RemoveSink.
  static std::uint64_t AddSink(Sink sink);
  static void RemoveSink(std::uint64_t token);

  /// Turns the standard-error copy on or off (on by default). Returns the previous setting.
  static bool SetStderrEnabled(bool enabled);
};

/// Records every entry written while it lives (tests read them). Silences standard error
/// for its lifetime unless asked not to.
class LogCapture {
 public:
  explicit LogCapture(bool silenceStderr = true);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  /// Entries so far, oldest first (copy, safe against concurrent writers).
  std::vector<LogEntry> Entries() const;
  /// Texts of the entries of one kind, oldest first.
  std::vector<std::string> Texts(LogKind kind) const;
  /// True when some entry of `kind` contains `fragment`.
  bool Contains(LogKind kind, std::string_view fragment) const;
  void Clear();

 private:
  struct State;
  std::uint64_t token_ = 0;
  bool previousStderr_ = true;
  bool silenced_ = false;
  std::shared_ptr<State> state_;
};

}  // namespace Engine
