#pragma once
/// The runner's trace: one JSON object per line, each starting with "frame", "time" (unscaled
/// seconds) and "type", then the line type's own members in a fixed order.
///
/// Numbers are rounded to a fixed number of decimals before they are written (kTimeDecimals for
/// times, kValueDecimals for positions, angles and state values), and -0 is written as 0, so two
/// runs of the same script give byte-identical traces.
///
/// New line types come from TraceExtension objects (see trace_extension.h); every line, whatever
/// its type, goes through Write.

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/log.h"

namespace Engine {
class Runtime;
}  // namespace Engine

namespace TolGame {

/// Members of one trace line after "frame", "time" and "type", in insertion order.
using TraceFields = nlohmann::ordered_json;

/// Writes trace lines for one run. Main thread, except LogEntry, which any thread may call.
class TraceWriter {
 public:
  /// Decimals of the "time" member.
  static constexpr int kTimeDecimals = 6;
  /// Decimals of positions, angles and other measured values.
  static constexpr int kValueDecimals = 4;

  /// Writes to `out` (not owned; must outlive the writer); frame and time come from `runtime`.
  TraceWriter(std::ostream& out, const Engine::Runtime& runtime);

  /// Writes {"frame":F,"time":T,"type":type, ...fields}; `fields` must be an object (or null).
  void Write(std::string_view type, const TraceFields& fields = {});
  /// A "log" line for `entry`. From another thread the entry waits for the next FlushPending on
  /// the main thread, so lines never interleave and their frame numbers stay main-thread frames.
  void LogEntry(const Engine::LogEntry& entry);
  /// Writes log entries that other threads handed in. Main thread.
  void FlushPending();

  /// `value` rounded to `decimals` decimals, -0 turned into 0.
  static double Round(double value, int decimals = kValueDecimals);
  /// [x, y, z] rounded.
  static nlohmann::ordered_json Vector(float x, float y, float z);

 private:
  void WriteLine(std::string_view type, const TraceFields& fields);

  std::ostream& out_;
  const Engine::Runtime& runtime_;
  std::thread::id mainThread_;
  std::mutex pendingMutex_;
  std::vector<Engine::LogEntry> pending_;
};

}  // namespace TolGame
