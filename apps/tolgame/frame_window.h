#pragma once
/// The runner's view of a desktop window. The window library (apps/tolgame/window) provides
/// one; the runner itself links no window or GL code, so headless programs stay free of it.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace Engine {
class Runtime;
}  // namespace Engine

namespace TolGame {

struct RunnerOptions;

/// A window that shows a runtime's frames. Lives no longer than the runtime it was opened on.
class FrameWindow {
 public:
  virtual ~FrameWindow() = default;
  /// Queues this frame's window input on the runtime; false once the window was closed.
  virtual bool PumpEvents(Engine::Runtime& runtime) = 0;
  /// Writes the frame just drawn as a PNG; "" or the reason it failed.
  virtual std::string SaveScreenshot(const std::filesystem::path& file) = 0;
  /// Shows the frame just drawn.
  virtual void Present() = 0;
};

/// Opens a window on `runtime` as `options` say (its screen already sized by the device
/// profile). Throws std::runtime_error when no window can be opened.
using WindowOpener =
    std::function<std::unique_ptr<FrameWindow>(Engine::Runtime& runtime, const RunnerOptions& options)>;

}  // namespace TolGame
