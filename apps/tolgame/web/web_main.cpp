// tolgame in the browser: the page (index.html) turns its URL parameters into the runner's
// options, and the frame window below hands the main thread back to the browser between
// frames, so the runner's own loop runs on requestAnimationFrame with its fixed step. A page
// that asks for drawing gets the WebGL2 window on its canvas; otherwise it runs headless.

#include <emscripten.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "apps/tolgame/frame_window.h"
#include "apps/tolgame/runner.h"
#include "apps/tolgame/web/bench_timing.h"
#include "apps/tolgame/web/page_identity.h"
#include "apps/tolgame/web/page_lifecycle.h"
#include "platform/core/runtime.h"
#include "platform/input/screen.h"
#include "platform/input/viewport_mapping.h"
#include "platform/input/web_input.h"
#include "platform/render/gl/game_window_web.h"
#include "platform/serial/asset_cache.h"

namespace {

// (JavaScript inside macros: clang-format would split its arrows.) The wait for the next animation
// frame is the page lifecycle's: the wasm stack is unwound meanwhile (asyncify), so nothing blocks
// the main thread.
// clang-format off
EM_JS(int, TolStepsPerAnimationFrame, (), { return Module.tolStepsPerFrame || 1; });

EM_JS(int, TolDrawingAsked, (), { return Module.tolDraw ? 1 : 0; });
EM_JS(int, TolFinishAsked, (), { return Module.tolFinish ? 1 : 0; });

// Milliseconds the main thread spent between two hand-backs to the browser (simulation and
// drawing of the frames stepped in between), for the page's figures.
EM_JS(void, TolReportBusy, (double ms), {
  (Module.tolBusyMs = Module.tolBusyMs || []).push(ms);
  (Module.tolShownAt = Module.tolShownAt || []).push(performance.now());
});

EM_JS(void, TolReportExit, (int code), {
  if (Module.tolExited) Module.tolExited(code);
});
// clang-format on

// The page's headless window (draw=0): nothing drawn; yields to the browser once every
// `steps` frames, delivers the page's lifecycle (page_lifecycle.h) when it does, then hands the
// page's touches, clicks and keys to the runtime.
class PageWindow : public TolGame::FrameWindow {
 public:
  PageWindow(int steps, Engine::Runtime& runtime) : steps_(steps > 0 ? steps : 1), lifecycle_(runtime) {}
  bool PumpEvents(Engine::Runtime& runtime) override {
    if (++frames_ % steps_ == 0 && !lifecycle_.WaitForNextFrame()) return false;
    Engine::Web::PumpInput(runtime, Engine::Web::CanvasMapping(runtime.GetService<Engine::Screen>()));
    return true;
  }
  std::string SaveScreenshot(const std::filesystem::path&) override { return {}; }
  void Present() override {}

 private:
  int steps_;
  long long frames_ = -1;
  TolGame::PageLifecycle lifecycle_;
};

// The page's drawing window: the WebGL2 window (a runtime service, drawing at the frame's
// drawing phase); the frame stepped last before each hand-back is the one drawn and shown, and
// the page's lifecycle is delivered at each hand-back as in the headless window.
class DrawingWindow : public TolGame::FrameWindow {
 public:
  DrawingWindow(Engine::WebGameWindow& window, int steps, Engine::Runtime& runtime)
      : window_(window), steps_(steps > 0 ? steps : 1), lifecycle_(runtime) {}
  bool PumpEvents(Engine::Runtime& runtime) override {
    if (++frames_ % steps_ == 0) {
      window_.DrawPending();
      const auto now = std::chrono::steady_clock::now();
      if (frames_ > 0) TolReportBusy(std::chrono::duration<double, std::milli>(now - resumed_).count());
      const bool open = lifecycle_.WaitForNextFrame();
      resumed_ = std::chrono::steady_clock::now();
      if (!open) return false;
    }
    return window_.PumpEvents(runtime);
  }
  std::string SaveScreenshot(const std::filesystem::path& file) override { return window_.SaveScreenshot(file); }
  void Present() override { window_.Present(); }

 private:
  Engine::WebGameWindow& window_;  // a service of the runtime, which outlives this object
  int steps_;
  long long frames_ = -1;
  std::chrono::steady_clock::time_point resumed_ = std::chrono::steady_clock::now();
  TolGame::PageLifecycle lifecycle_;
};

}  // namespace

int main(int argc, char** argv) {
  const int steps = TolStepsPerAnimationFrame();
  const int code = TolGame::TolGameMain(
      std::vector<std::string>(argv + 1, argv + argc), {},
      [steps](Engine::Runtime& runtime, const TolGame::RunnerOptions&) -> std::unique_ptr<TolGame::FrameWindow> {
        TolGame::EnsureInstallId(runtime);
        if (!TolDrawingAsked()) return TolGame::TimedForBench(std::make_unique<PageWindow>(steps, runtime));
        Engine::WebWindowOptions options{
            .canvas = "#canvas",
            .pictures = {.assetsRoot = runtime.GetService<Engine::AssetCache>().Root(), .rasterRoot = "/raster"},
            .finishFrames = TolFinishAsked() != 0,
        };
        // The page's touches, clicks and keys, mapped through the canvas as the window draws it.
        Engine::SetWebInputHook([](Engine::Runtime& r, const Engine::CanvasView& v) {
          Engine::Web::PumpInput(r, Engine::ViewportMapping{.cssWidth = v.cssWidth,
                                                            .cssHeight = v.cssHeight,
                                                            .drawableWidth = v.canvasWidth,
                                                            .drawableHeight = v.canvasHeight,
                                                            .screenWidth = v.screenWidth,
                                                            .screenHeight = v.screenHeight});
        });
        auto& window = runtime.AddService<Engine::WebGameWindow>(runtime, std::move(options));
        return TolGame::TimedForBench(std::make_unique<DrawingWindow>(window, steps, runtime));
      });
  std::cout.flush();
  std::fflush(stdout);
  TolReportExit(code);
  return code;
}
