/*
 * Writes an "http" trace line for each entry the HTTP client reports. Attach can be called every
 * frame: it does nothing until the client service exists, then sets the observer once, and End
 * clears it.
 */
#include "apps/tolgame/http_trace.h"

#include <cmath>

#include "apps/tolgame/trace_writer.h"
#include "platform/core/runtime.h"
#include "platform/net/http_client.h"

namespace TolGame {

void HttpTraceExtension::Attach(Engine::Runtime& runtime, TraceWriter& trace) {
  if (attached_) return;
  auto* client = runtime.FindService<Engine::HttpClient>();
  if (!client) return;
  attached_ = true;
  client->SetTraceObserver([&trace](const Engine::HttpTraceEntry& entry) {
    // The time is rounded to whole milliseconds, halves away from zero: 12.5 is written as 13.
    trace.Write("http", TraceFields{{"endpoint", entry.endpoint},
                                    {"status", entry.status},
                                    {"milliseconds", std::llround(entry.milliseconds)},
                                    {"requestBytes", entry.requestBytes},
                                    {"answerBytes", entry.answerBytes}});
  });
}

void HttpTraceExtension::End(Engine::Runtime& runtime, TraceWriter&) {
  if (!attached_) return;
  if (auto* client = runtime.FindService<Engine::HttpClient>()) client->SetTraceObserver({});
  // Lets a later Begin attach again.
  attached_ = false;
}

}  // namespace TolGame
