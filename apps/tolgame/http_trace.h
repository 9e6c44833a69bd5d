#pragma once
/// "http" trace lines: {"type":"http","endpoint":"/tracker/initialize","status":200,
/// "milliseconds":12,"requestBytes":310,"answerBytes":95} for each completed form post. No
/// field value or body appears (a secret key travels in them).

#include "apps/tolgame/trace_extension.h"

namespace TolGame {

/// Attaches to the runtime's network service once one exists (checked after every frame, so no
/// completion is missed: completions only happen at a later frame's pump).
class HttpTraceExtension : public TraceExtension {
 public:
  void Begin(Engine::Runtime& runtime, TraceWriter& trace) override { Attach(runtime, trace); }
  void FrameEnded(Engine::Runtime& runtime, TraceWriter& trace) override { Attach(runtime, trace); }
  void End(Engine::Runtime& runtime, TraceWriter& trace) override;

 private:
  void Attach(Engine::Runtime& runtime, TraceWriter& trace);
  bool attached_ = false;
};

}  // namespace TolGame
