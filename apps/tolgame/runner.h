#pragma once
/// The runner: plays the scene list headless with scripted input and writes the trace. The
/// tolgame executable is a thin main() around RunTolGame; tests call it in-process.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <vector>

#include "apps/tolgame/frame_window.h"
#include "apps/tolgame/runner_options.h"
#include "apps/tolgame/trace_extension.h"
#include "platform/serial/scene_check.h"

namespace Engine {
class TypeRegistry;
class Runtime;
}  // namespace Engine

namespace TolGame {

/// Where the scene list comes from: installing it into a runtime, and checking it.
struct SceneListSource {
  /// Fills runtime.Scenes() from the list file and points the assets at its folder; returns the
  /// number of scenes. Throws (with a message naming the file) for a bad list.
  std::function<int(Engine::Runtime&, const std::filesystem::path& listFile)> install;
  /// Every problem of every scene and asset of the list, one line each, and the object names
  /// of its scenes and templates (what an input script may name), checked with `types`.
  std::function<Engine::CheckReport(const std::filesystem::path& listFile, const Engine::TypeRegistry& types)> check;
};

/// Scene-list files read by the scene loader (platform/serial).
SceneListSource SceneFileListSource();

/// A scene-file type registration function (an area's Register...Types).
using TypeRegistration = void (*)(Engine::TypeRegistry& registry);

/// What the host lends one run. Streams are not owned and must outlive the call.
struct RunnerHost {
  /// Trace stream; when set it replaces the --trace option's destination.
  std::ostream* traceOut = nullptr;
  /// Messages for people: errors of the run, the --check report, usage.
  std::ostream* messages = nullptr;  ///< null: standard error
  SceneListSource sceneList = SceneFileListSource();
  /// Extra trace line types (see trace_extension.h); tolgame passes DefaultTraceExtensions().
  std::vector<std::unique_ptr<TraceExtension>> extensions;
  /// Registrations run after the game's own list (RegisterAllTypes): test-only components of
  /// fixture scenes (the fixture runner, in-process tests). tolgame ships none.
  std::vector<TypeRegistration> extraTypes;
  /// Opens the window of a --window run; empty: this program has no window support.
  WindowOpener openWindow;
  /// Called once the runtime is set up, before the first frame (tests subscribe here).
  std::function<void(Engine::Runtime&)> onReady;
};

/// Exit status of a run.
enum ExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,  ///< a scene, script, profile or asset error
  kExitUsage = 2,   ///< a bad command line
  kExitStore = 3,   ///< the run played to its end, but the preference store could not be kept
};

/// Runs (or checks) as `options` say. Returns the process exit status.
int RunTolGame(const RunnerOptions& options, RunnerHost host = {});

/// main() of tolgame: parses `args` (program name excluded) and runs, with the game's types and
/// `extraTypes` registered; `openWindow` serves --window runs.
int TolGameMain(const std::vector<std::string>& args, std::vector<TypeRegistration> extraTypes = {},
                WindowOpener openWindow = {});

}  // namespace TolGame
