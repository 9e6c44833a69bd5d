#pragma once
/// The way new trace line types join the runner: a TraceExtension watches the run through these
/// hooks and writes its own lines through the TraceWriter ("level" outcome lines subscribe to a
/// scene's presenter in SceneLoaded; "http" lines observe the network service).
///
/// To add a line type: derive from TraceExtension, then add it to DefaultTraceExtensions() in
/// trace_extension.cpp (the list the tolgame executable uses); tests may pass their own list.

#include <memory>
#include <string>
#include <vector>

namespace Engine {
class Runtime;
}  // namespace Engine

namespace TolGame {

class TraceWriter;

/// Observer of one run that may write trace lines. Every hook runs on the main thread.
class TraceExtension {
 public:
  virtual ~TraceExtension() = default;
  /// The runtime is set up (device, scene list) and no frame has run yet.
  virtual void Begin(Engine::Runtime& /*runtime*/, TraceWriter& /*trace*/) {}
  /// Scene `number` was loaded and its objects created; the "scene" line is already written.
  virtual void SceneLoaded(Engine::Runtime& /*runtime*/, TraceWriter& /*trace*/, int /*number*/,
                           const std::string& /*name*/) {}
  /// A frame has ended (after the runner's own lines for it).
  virtual void FrameEnded(Engine::Runtime& /*runtime*/, TraceWriter& /*trace*/) {}
  /// The run is ending, after the quit hook and before the "quit" line; drop every subscription here.
  virtual void End(Engine::Runtime& /*runtime*/, TraceWriter& /*trace*/) {}
};

/// The extensions the tolgame executable runs with (owned by the caller).
std::vector<std::unique_ptr<TraceExtension>> DefaultTraceExtensions();

}  // namespace TolGame
