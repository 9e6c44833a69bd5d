// tolgame_frame_times: the runner as the page runs it (--window --fixed-step), with a window that
// draws nothing, each frame timed by the FrameTimingWindow the page uses too. Writes one line
// per frame, its milliseconds, to the file given first:
//   tolgame_frame_times FRAME_TIMES_FILE [tolgame options...]

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "apps/tolgame/frame_timing_window.h"
#include "apps/tolgame/runner.h"

namespace {

// A window without a screen: no input, nothing drawn, never closed.
class NoWindow : public TolGame::FrameWindow {
 public:
  bool PumpEvents(Engine::Runtime&) override { return true; }
  std::string SaveScreenshot(const std::filesystem::path&) override { return {}; }
  void Present() override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: tolgame_frame_times FRAME_TIMES_FILE [tolgame options...]\n";
    return 2;
  }
  std::vector<double> frames;
  frames.reserve(1 << 16);
  std::vector<std::string> args(argv + 2, argv + argc);
  args.insert(args.begin(), {"--window", "--fixed-step"});
  const int code = TolGame::TolGameMain(args, {}, [&frames](Engine::Runtime&, const TolGame::RunnerOptions&) {
    return std::make_unique<TolGame::FrameTimingWindow>(std::make_unique<NoWindow>(),
                                                        [&frames](double ms) { frames.push_back(ms); });
  });
  std::ofstream out(argv[1]);
  for (double ms : frames) out << ms << '\n';
  out.close();
  if (!out) {
    std::cerr << "tolgame_frame_times: cannot write " << argv[1] << "\n";
    return 1;
  }
  return code;
}
