/*
 * Turns events of the GM library and calls on the local Facebook SDK into "gm" trace lines. Begin
 * adds one handler per event and stores a matching remover for it; End and the destructor both run
 * the removers through Detach. The handlers keep a reference to the trace writer, so the writer
 * must stay alive until they are taken off.
 */
#include "apps/tolgame/gm_trace.h"

#include "apps/tolgame/trace_writer.h"
#include "gm/controller/tolmar_gm/tol_gm_controller_base.h"
#include "gm/core/tolmar_gm/tol_gm.h"
#include "gm/telemetry/tolmar_gm/tol_gm_session_reporting.h"
#include "platform/core/runtime.h"
#include "platform/sdk/facebook_sdk.h"

namespace TolGame {

namespace {

constexpr const char* kType = "gm";

// Adds `handler` to `event` and remembers how to take it off again.
template <class Event, class Handler>
void Subscribe(std::vector<std::function<void()>>& removers, Event& event, Handler handler) {
  const Engine::EventToken token = event.Add(std::move(handler));
  // The token is copied because it is a local here, while the event is held by reference and must
  // still exist when the remover runs.
  removers.push_back([&event, token] { event.Remove(token); });
}

}  // namespace

void GmTraceExtension::Begin(Engine::Runtime& runtime, TraceWriter& trace) {
  // Takes off what an earlier Begin added; otherwise a second run would write each line twice.
  Detach();
  using Controller = TolmarGM::TolGmControllerBase;
  Subscribe(removers_, TolmarGM::TolGm::StatusChanged(), [&trace](TolmarGM::TolGm::InitializationStatus status) {
    trace.Write(kType, TraceFields{{"event", "status"}, {"status", TolmarGM::ToString(status)}});
  });
  Subscribe(removers_, Controller::Initialized(), [&trace] {
    trace.Write(kType, TraceFields{{"event", "Initialized"}});
  });
  Subscribe(removers_, Controller::UpdateRequired(), [&trace] {
    trace.Write(kType, TraceFields{{"event", "UpdateRequired"}});
  });
  Subscribe(removers_, Controller::PauseStateChanged(), [&trace](bool paused) {
    trace.Write(kType, TraceFields{{"event", "PauseStateChanged"}, {"paused", paused}});
  });
  Subscribe(removers_, Controller::FocusStateChanged(), [&trace](bool focused) {
    trace.Write(kType, TraceFields{{"event", "FocusStateChanged"}, {"focused", focused}});
  });
  using Sessions = TolmarGM::TolGmSessionReporting;
  Subscribe(removers_, Sessions::SecondsStored(), [&trace](int added, int stored) {
    trace.Write(kType, TraceFields{{"event", "sessionSeconds"}, {"added", added}, {"stored", stored}});
  });
  Subscribe(removers_, Sessions::RecordQueued(), [&trace](const std::string& key, int seconds) {
    trace.Write(kType, TraceFields{{"event", "sessionRecord"}, {"key", key}, {"seconds", seconds}});
  });
  Subscribe(removers_, Controller::ApplicationQuit(), [&trace] {
    trace.Write(kType, TraceFields{{"event", "ApplicationQuit"}});
  });
  Subscribe(removers_, Controller::ResolutionChanged(), [&trace](int width, int height) {
    trace.Write(kType, TraceFields{{"event", "ResolutionChanged"}, {"width", width}, {"height", height}});
  });
  // Without a local SDK this is null and no "facebook" lines are written.
  if (Engine::LocalFacebookSdk* sdk = runtime.GetService<Engine::FacebookSdkService>().Local()) {
    Subscribe(removers_, sdk->CallRecorded, [&trace](const Engine::FacebookSdkCall& call) {
      TraceFields fields{{"event", "facebook"}, {"call", call.name}};
      // A call without a value leaves the field out, so readers of the trace must not expect it.
      if (call.value) fields["value"] = *call.value;
      trace.Write(kType, fields);
    });
  }
}

void GmTraceExtension::End(Engine::Runtime&, TraceWriter&) { Detach(); }

void GmTraceExtension::Detach() {
  for (auto& remove : removers_) remove();
  // Emptying the list makes a repeated Detach harmless: the destructor after End finds nothing to
  // remove.
  removers_.clear();
}

}  // namespace TolGame
