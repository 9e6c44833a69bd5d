/*
 * Filters, decorates and forwards log lines for one component. Each public method compares its
 * level with the logger's minimum and hands passing text to ShowLog, which checks the process-wide
 * switch, builds the line and picks the platform log entry by level. A line therefore has to pass
 * both the logger's own level and the shared switch.
 */
#include "gm/foundation/tolmar_log/tol_log.h"

#include "platform/core/log.h"

namespace TolmarLog {

namespace {
constexpr std::string_view kDebugMark = "[DEBUG] ";
constexpr std::string_view kSeparator = ": ";
}  // namespace

TolLog::TolLog(std::string componentName, DebugLevels debugLevel)
    : DebugLevel(debugLevel), _componentName(std::move(componentName)) {}

std::string TolLog::ComponentName() const {
  if (_componentName.empty()) return {};
  return "[" + _componentName + "] ";
}

void TolLog::Debug(std::string_view log, std::string_view prefix) const {
  // The minimum is inclusive: with DebugLevel at Warning (20), Debug (5) and Info (10) stop here,
  // while Warning and Error (40) go on.
  if (Passes(DebugLevels::Debug)) ShowLog(log, DebugLevels::Debug, prefix);
}

void TolLog::Info(std::string_view log, std::string_view prefix) const {
  if (Passes(DebugLevels::Info)) ShowLog(log, DebugLevels::Info, prefix);
}

void TolLog::Warning(std::string_view log, std::string_view prefix) const {
  if (Passes(DebugLevels::Warning)) ShowLog(log, DebugLevels::Warning, prefix);
}

void TolLog::Error(std::string_view log, std::string_view prefix) const {
  if (Passes(DebugLevels::Error)) ShowLog(log, DebugLevels::Error, prefix);
}

void TolLog::ShowLog(std::string_view log, DebugLevels debugLevel, std::string_view prefix) const {
  // Testing the switch first gives the same result as formatting first, without the cost.
  if (!IsDebugModeOn) return;
  // Name "Ads", prefix "Init" and text "ok" give "[Ads] [Init]: ok"; without a prefix the line is
  // "[Ads] : ok", and with neither it is ": ok".
  std::string line = ComponentName();
  if (!prefix.empty()) {
    line += '[';
    line += prefix;
    line += ']';
  }
  line += kSeparator;
  line += log;
  switch (debugLevel) {
    case DebugLevels::Debug:
      // Debug shares the warning entry, so the mark, placed before the component name, is what
      // tells the two apart.
      Engine::Log::Warning(std::string(kDebugMark) + line);
      break;
    case DebugLevels::Info:
      Engine::Log::Info(line);
      break;
    case DebugLevels::Warning:
      Engine::Log::Warning(line);
      break;
    case DebugLevels::Exception:
      Engine::Log::Exception(line);
      break;
    case DebugLevels::Error:
    case DebugLevels::Special:
      Engine::Log::Error(line);
      break;
    default:
      break;  // None and unknown values are dropped
  }
}

}  // namespace TolmarLog
