#pragma once
/// The page's frame timing for the web benchmark (bench/web): when the page was opened with
/// `window.tolBench` set (the benchmark sets it before the page's scripts run), each frame's
/// milliseconds go to `tolBench.frames` and the moment the first frame was presented
/// (performance.now(), from navigation start) to `tolBench.firstPresentMs`. Otherwise the window
/// is returned as it is and nothing is timed.

#include <memory>

#include "apps/tolgame/frame_window.h"

namespace TolGame {

std::unique_ptr<FrameWindow> TimedForBench(std::unique_ptr<FrameWindow> window);

}  // namespace TolGame
