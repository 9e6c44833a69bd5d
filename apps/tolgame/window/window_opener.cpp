/*
 * Adapts the engine's window to the interface the runner drives. The opener adds the window to the
 * runtime as a service, gives it an overlay source and returns a thin adapter that forwards each
 * call. The adapter holds only a reference, so destroying it leaves the window in place.
 */
#include "apps/tolgame/window/window_opener.h"

#include "apps/tolgame/runner_options.h"
#include "gm/core/tolmar_gm/tol_gm.h"
#include "platform/core/runtime.h"
#include "platform/render/gl/game_window.h"
#include "platform/serial/asset_cache.h"

namespace TolGame {

namespace {

class GameFrameWindow : public FrameWindow {
 public:
  explicit GameFrameWindow(Engine::GameWindow& window) : window_(window) {}
  bool PumpEvents(Engine::Runtime& runtime) override { return window_.PumpEvents(runtime); }
  std::string SaveScreenshot(const std::filesystem::path& file) override { return window_.SaveScreenshot(file); }
  void Present() override { window_.Present(); }

 private:
  Engine::GameWindow& window_;  // a service of the runtime, which outlives this object
};

}  // namespace

WindowOpener GameWindowOpener() {
  return [](Engine::Runtime& runtime, const RunnerOptions& options) -> std::unique_ptr<FrameWindow> {
    // With `fixedStep` set vsync is off, so presenting a frame does not wait for the display's
    // refresh.
    Engine::WindowOptions windowOptions{
        .scale = options.windowScale,
        .vsync = !options.fixedStep,
        .pictures = {.assetsRoot = runtime.GetService<Engine::AssetCache>().Root(), .rasterRoot = TOL_RASTER_DIR},
    };
    auto& window = runtime.AddService<Engine::GameWindow>(runtime, std::move(windowOptions));
    // The status is read inside the callback, so each call gets the current one rather than the
    // one at opening.
    window.SetOverlaySource([] {
      // The handshake's status by name (NotStarted, Initializing, ..., Initialized).
      return std::vector<std::string>{std::string("GM ") + TolmarGM::ToString(TolmarGM::TolGm::Status()),
                                      "keys: 1-5 scene, N start over, H cursor, Esc quit"};
    });
    return std::make_unique<GameFrameWindow>(window);
  };
}

}  // namespace TolGame
