// Headless junction frames, timed in this process: prints the median seconds per frame of
// `--samples` samples of `--frames` frames. Built twice: with the window and GL libraries
// linked (as tolgame is) and without them (as the runner was before it drew anything).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/common/interleaved.h"
#include "bench/common/junction_scene.h"
#include "platform/core/log.h"
#ifdef TOL_WITH_WINDOW
#include "apps/tolgame/window/window_opener.h"
#endif

int main(int argc, char** argv) {
  int frames = 200, samples = 15;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--frames")) frames = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--samples")) samples = std::atoi(argv[i + 1]);
  }
#ifdef TOL_WITH_WINDOW
  // Keeps the window code in the program, as in tolgame; no window is opened.
  volatile bool linked = static_cast<bool>(TolGame::GameWindowOpener());
  (void)linked;
#endif
  Engine::LogCapture quiet;
  Engine::Runtime runtime;
  Bench::LoadJunction(runtime, Bench::ChooseJunction());
  runtime.StepFrames(30);
  std::vector<double> t;
  for (int s = 0; s < samples; ++s) t.push_back(Bench::TimeOnce([&] { runtime.StepFrames(frames); }) / frames);
  std::printf("%.9f\n", Bench::Median(t));
  return 0;
}
