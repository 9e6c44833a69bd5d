#pragma once
/// A frame window that times the frames of the window it wraps, for benchmarks: a frame is the
/// runner's work from the end of one PumpEvents to the start of the next (input, the step,
/// drawing, presenting, the trace), so whatever the wrapped window waits for inside PumpEvents
/// (the page hands the main thread to the browser there) is left out. The browser build and the
/// native benchmark wrap their windows in it alike, so both sides time the same stretch of code.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "apps/tolgame/frame_window.h"

namespace TolGame {

class FrameTimingWindow : public FrameWindow {
 public:
  /// `frame` gets each frame's milliseconds; `firstPresent` is called once, after the first
  /// frame was presented.
  FrameTimingWindow(std::unique_ptr<FrameWindow> inner, std::function<void(double)> frame,
                    std::function<void()> firstPresent = {})
      : inner_(std::move(inner)), frame_(std::move(frame)), firstPresent_(std::move(firstPresent)) {}

  bool PumpEvents(Engine::Runtime& runtime) override {
    const auto now = Clock::now();
    if (running_ && frame_) frame_(std::chrono::duration<double, std::milli>(now - start_).count());
    const bool open = inner_->PumpEvents(runtime);
    start_ = Clock::now();
    running_ = true;
    return open;
  }
  std::string SaveScreenshot(const std::filesystem::path& file) override { return inner_->SaveScreenshot(file); }
  void Present() override {
    inner_->Present();
    if (!presented_) {
      presented_ = true;
      if (firstPresent_) firstPresent_();
    }
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::unique_ptr<FrameWindow> inner_;
  std::function<void(double)> frame_;
  std::function<void()> firstPresent_;
  Clock::time_point start_{};
  bool running_ = false;
  bool presented_ = false;
};

}  // namespace TolGame
