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
#include "apps/tolgame/web/page_identity.h"
#include "apps/tolgame/web/page_lifecycle.h"

namespace {

// (JavaScript inside macros: clang-format would split its arrows.) The wait for the next animation
// frame is the page lifecycle's: the wasm stack is unwound meanwhile (asyncify), so nothing blocks
// the main thread.
// clang-format off
EM_JS(int, TolStepsPerAnimationFrame, (), { return Module.tolStepsPerFrame || 1; });

EM_JS(void, TolReportExit, (int code), {
  if (Module.tolExited) Module.tolExited(code);
});
// clang-format on

// The page's window: no drawing yet (the page runs headless); yields to the browser once every
// `steps` frames, and delivers the page's lifecycle (page_lifecycle.h) when it does.
class PageWindow : public TolGame::FrameWindow {
 public:
  PageWindow(int steps, Engine::Runtime& runtime) : steps_(steps > 0 ? steps : 1), lifecycle_(runtime) {}
  bool PumpEvents(Engine::Runtime&) override {
    if (++frames_ % steps_ == 0) return lifecycle_.WaitForNextFrame();
    return true;
  }
  std::string SaveScreenshot(const std::filesystem::path&) override { return {}; }
  void Present() override {}

 private:
  int steps_;
  long long frames_ = -1;
  TolGame::PageLifecycle lifecycle_;
};

}  // namespace

int main(int argc, char** argv) {
  const int steps = TolStepsPerAnimationFrame();
  const int code = TolGame::TolGameMain(std::vector<std::string>(argv + 1, argv + argc), {},
                                        [steps](Engine::Runtime& runtime, const TolGame::RunnerOptions&) {
                                          TolGame::EnsureInstallId(runtime);
                                          return std::make_unique<PageWindow>(steps, runtime);
                                        });
  std::cout.flush();
  std::fflush(stdout);
  TolReportExit(code);
  return code;
}
