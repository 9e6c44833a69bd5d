// tolgame in the browser: the page (index.html) turns its URL parameters into the runner's
// options, and the frame window below hands the main thread back to the browser between
// frames, so the runner's own loop runs on requestAnimationFrame with its fixed step.

#include <emscripten.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "apps/tolgame/frame_window.h"
#include "apps/tolgame/runner.h"
#include "apps/tolgame/web/bench_timing.h"

namespace {

// Resolves at the browser's next animation frame; the wasm stack is unwound meanwhile
// (asyncify), so nothing blocks the main thread. (JavaScript inside macros: clang-format would
// split its arrows.)
// clang-format off
EM_ASYNC_JS(void, TolNextAnimationFrame, (), {
  await new Promise(function(resolve) { requestAnimationFrame(function() { resolve(); }); });
});

EM_JS(int, TolStepsPerAnimationFrame, (), { return Module.tolStepsPerFrame || 1; });

EM_JS(void, TolReportExit, (int code), {
  if (Module.tolExited) Module.tolExited(code);
});
// clang-format on

// The page's window: no drawing yet (the page runs headless); yields to the browser once every
// `steps` frames.
class PageWindow : public TolGame::FrameWindow {
 public:
  explicit PageWindow(int steps) : steps_(steps > 0 ? steps : 1) {}
  bool PumpEvents(Engine::Runtime&) override {
    if (++frames_ % steps_ == 0) TolNextAnimationFrame();
    return true;
  }
  std::string SaveScreenshot(const std::filesystem::path&) override { return {}; }
  void Present() override {}

 private:
  int steps_;
  long long frames_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  const int steps = TolStepsPerAnimationFrame();
  const int code = TolGame::TolGameMain(std::vector<std::string>(argv + 1, argv + argc), {},
                                        [steps](Engine::Runtime&, const TolGame::RunnerOptions&) {
                                          return TolGame::TimedForBench(std::make_unique<PageWindow>(steps));
                                        });
  std::cout.flush();
  std::fflush(stdout);
  TolReportExit(code);
  return code;
}
