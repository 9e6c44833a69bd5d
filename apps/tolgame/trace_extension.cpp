/*
 * Builds the default set of trace extensions. Each call creates new objects and hands them to the
 * caller, so two lists never share an extension.
 */
#include "apps/tolgame/trace_extension.h"

#include "apps/tolgame/gm_trace.h"
#include "apps/tolgame/http_trace.h"
#include "apps/tolgame/level_trace.h"

namespace TolGame {

std::vector<std::unique_ptr<TraceExtension>> DefaultTraceExtensions() {
  std::vector<std::unique_ptr<TraceExtension>> extensions;
  extensions.push_back(std::make_unique<HttpTraceExtension>());
  extensions.push_back(std::make_unique<LevelTraceExtension>());
  extensions.push_back(std::make_unique<GmTraceExtension>());
  return extensions;
}

}  // namespace TolGame
