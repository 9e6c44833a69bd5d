/*
 * Writes trace lines as JSON to a stream. Write drains log entries queued by other threads before
 * its own line. LogEntry writes directly on the thread that constructed the writer and only queues
 * on others, so those entries are stamped with the frame and time of the flush.
 */
#include "apps/tolgame/trace_writer.h"

#include <cmath>

#include "platform/core/runtime.h"

namespace TolGame {

TraceWriter::TraceWriter(std::ostream& out, const Engine::Runtime& runtime)
    : out_(out), runtime_(runtime), mainThread_(std::this_thread::get_id()) {}

double TraceWriter::Round(double value, int decimals) {
  if (!std::isfinite(value)) return 0.0;  // JSON has no NaN or infinity
  const double scale = std::pow(10.0, decimals);
  // For example 1.23456 at four decimals becomes 12345.6, then 12346, then 1.2346.
  const double rounded = std::round(value * scale) / scale;
  return rounded == 0.0 ? 0.0 : rounded;  // also turns -0 into 0
}

nlohmann::ordered_json TraceWriter::Vector(float x, float y, float z) {
  return nlohmann::ordered_json::array({Round(x), Round(y), Round(z)});
}

void TraceWriter::Write(std::string_view type, const TraceFields& fields) {
  FlushPending();
  WriteLine(type, fields);
}

void TraceWriter::WriteLine(std::string_view type, const TraceFields& fields) {
  const auto& time = runtime_.Time();
  nlohmann::ordered_json line;
  line["frame"] = time.frameCount;
  line["time"] = Round(time.unscaledTime, kTimeDecimals);
  line["type"] = type;
  if (fields.is_object())
    for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
  // Invalid UTF-8 in a text (a log line quoting a file) is replaced, never a reason to stop.
  out_ << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  out_.flush();
}

void TraceWriter::LogEntry(const Engine::LogEntry& entry) {
  if (std::this_thread::get_id() != mainThread_) {
    std::lock_guard lock(pendingMutex_);
    pending_.push_back(entry);
    return;
  }
  Write("log", TraceFields{{"kind", Engine::ToString(entry.kind)}, {"text", entry.text}});
}

void TraceWriter::FlushPending() {
  std::vector<Engine::LogEntry> entries;
  {
    std::lock_guard lock(pendingMutex_);
    // Swapping keeps the lock short, so other threads can queue while the lines are written. The
    // loop below calls WriteLine because Write would re-enter this method.
    entries.swap(pending_);
  }
  for (const auto& entry : entries)
    WriteLine("log", TraceFields{{"kind", Engine::ToString(entry.kind)}, {"text", entry.text}});
}

}  // namespace TolGame
