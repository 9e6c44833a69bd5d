/*
 * Asks the page whether it is being benchmarked and, if so, wraps the window so that its timing
 * callbacks pass their figures from C++ to the page's JavaScript.
 */
#include "apps/tolgame/web/bench_timing.h"

#include <emscripten.h>

#include <utility>

#include "apps/tolgame/frame_timing_window.h"

namespace {

// clang-format off
EM_JS(int, TolBenchWanted, (), { return (typeof window !== 'undefined' && window.tolBench) ? 1 : 0; });
// `frames` must already be an array when the first frame ends; nothing here creates it.
EM_JS(void, TolBenchFrame, (double ms), { window.tolBench.frames.push(ms); });
EM_JS(void, TolBenchFirstPresent, (), { window.tolBench.firstPresentMs = performance.now(); });
// clang-format on

}  // namespace

namespace TolGame {

std::unique_ptr<FrameWindow> TimedForBench(std::unique_ptr<FrameWindow> window) {
  if (!TolBenchWanted()) return window;
  return std::make_unique<FrameTimingWindow>(
      std::move(window), [](double ms) { TolBenchFrame(ms); }, [] { TolBenchFirstPresent(); });
}

}  // namespace TolGame
