#pragma once
/// "gm" trace lines: what a user needs to see the GM library work, never the secret key or a
/// request field's value.
///   {"type":"gm","event":"status","status":"Initializing"}        each handshake status change
///   {"type":"gm","event":"Initialized"}                           remote settings ready
///   {"type":"gm","event":"UpdateRequired"}
///   {"type":"gm","event":"PauseStateChanged","paused":true}
///   {"type":"gm","event":"FocusStateChanged","focused":false}
///   {"type":"gm","event":"ApplicationQuit"}
///   {"type":"gm","event":"ResolutionChanged","width":540,"height":1170}
///   {"type":"gm","event":"facebook","call":"SetAdvertiserTrackingEnabled","value":true}

#include <vector>

#include "apps/tolgame/trace_extension.h"
#include "platform/core/event.h"

namespace TolGame {

/// Subscribes to the GM facade's status, the GM controller's events and the local Facebook
/// SDK's calls for the whole run.
class GmTraceExtension : public TraceExtension {
 public:
  void Begin(Engine::Runtime& runtime, TraceWriter& trace) override;
  void End(Engine::Runtime& runtime, TraceWriter& trace) override;
  ~GmTraceExtension() override { Detach(); }

 private:
  void Detach();

  std::vector<std::function<void()>> removers_;
};

}  // namespace TolGame
