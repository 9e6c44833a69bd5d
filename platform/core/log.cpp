/*
 * Sends log entries to standard error and to registered sinks, and lets a capture object record
 * entries through such a sink. One process-wide state, guarded by its mutex, holds the stderr
 * flag, the token counter and the sink list. Write copies what it needs under the lock and
 * delivers afterwards, while LogCapture registers its sink on construction and unregisters it on
 * destruction.
 */
#include "platform/core/log.h"

#include <cstdio>
#include <mutex>

namespace Engine {
namespace {

struct LogState {
  std::mutex mutex;
  bool stderrEnabled = true;
  std::uint64_t nextToken = 1;
  std::vector<std::pair<std::uint64_t, Log::Sink>> sinks;
};

LogState& State() {
  static LogState state;  // never destroyed before last use: function-local, trivially safe
  return state;
}

}  // namespace

// The pointer must not be null, since rethrowing a null exception pointer is undefined.
std::string DescribeException(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

const char* ToString(LogKind kind) {
  switch (kind) {
    case LogKind::Info:
      return "info";
    case LogKind::Warning:
      return "warning";
    case LogKind::Error:
      return "error";
    case LogKind::Exception:
      return "exception";
  }
  // Reached when the value matches no enumerator, such as one cast from an integer.
  return "info";
}

void Log::Info(std::string_view text) { Write(LogKind::Info, text); }
void Log::Warning(std::string_view text) { Write(LogKind::Warning, text); }
void Log::Error(std::string_view text) { Write(LogKind::Error, text); }
void Log::Exception(std::string_view text) { Write(LogKind::Exception, text); }

void Log::Write(LogKind kind, std::string_view text) {
  LogEntry entry{kind, std::string(text)};
  // Because delivery uses this copy, a sink removed by another thread in the meantime may still
  // receive this entry.
  std::vector<Sink> sinks;
  bool toStderr = false;
  {
    std::lock_guard lock(State().mutex);
    toStderr = State().stderrEnabled;
    sinks.reserve(State().sinks.size());
    for (auto& [token, sink] : State().sinks) sinks.push_back(sink);
  }
  if (toStderr) {
    std::fprintf(stderr, "[%s] %.*s\n", ToString(kind), static_cast<int>(entry.text.size()), entry.text.data());
  }
  // Sinks run outside the lock so that a sink may itself log or remove sinks.
  for (auto& sink : sinks) sink(entry);
}

std::uint64_t Log::AddSink(Sink sink) {
  std::lock_guard lock(State().mutex);
  // Counting starts at 1, so token 0 belongs to no sink.
  const auto token = State().nextToken++;
  State().sinks.emplace_back(token, std::move(sink));
  return token;
}

void Log::RemoveSink(std::uint64_t token) {
  std::lock_guard lock(State().mutex);
  auto& sinks = State().sinks;
  // An unknown or already removed token matches nothing and changes nothing.
  std::erase_if(sinks, [token](const auto& s) { return s.first == token; });
}

bool Log::SetStderrEnabled(bool enabled) {
  std::lock_guard lock(State().mutex);
  const bool previous = State().stderrEnabled;
  State().stderrEnabled = enabled;
  return previous;
}

struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<LogEntry> entries;
};

LogCapture::LogCapture(bool silenceStderr) : silenced_(silenceStderr), state_(std::make_shared<State>()) {
  if (silenced_) previousStderr_ = Log::SetStderrEnabled(false);
  // The sink shares ownership of the state, so a Write that copied the sink earlier can still
  // record after the capture is gone.
  token_ = Log::AddSink([state = state_](const LogEntry& e) {
    std::lock_guard lock(state->mutex);
    state->entries.push_back(e);
  });
}

LogCapture::~LogCapture() {
  Log::RemoveSink(token_);
  // Nested silencing captures must end in reverse order: the inner one saved false, and the outer
  // one then puts back true.
  if (silenced_) Log::SetStderrEnabled(previousStderr_);
}

std::vector<LogEntry> LogCapture::Entries() const {
  std::lock_guard lock(state_->mutex);
  return state_->entries;
}

std::vector<std::string> LogCapture::Texts(LogKind kind) const {
  std::vector<std::string> out;
  // Filtering works on a copy, so the lock is not held meanwhile.
  for (auto& e : Entries())
    if (e.kind == kind) out.push_back(e.text);
  return out;
}

bool LogCapture::Contains(LogKind kind, std::string_view fragment) const {
  // An empty fragment matches any entry of the kind.
  for (auto& e : Entries())
    if (e.kind == kind && e.text.find(fragment) != std::string::npos) return true;
  return false;
}

void LogCapture::Clear() {
  std::lock_guard lock(state_->mutex);
  state_->entries.clear();
}

}  // namespace Engine
