/*
 * Looks up the current runtime's screen and applies size requests, storing both dimensions before
 * listeners hear of the change.
 */
#include "platform/input/screen.h"

#include <string>

#include "platform/core/log.h"
#include "platform/core/runtime.h"

namespace Engine {

Screen& Screen::Current() { return Runtime::Current().GetService<Screen>(); }

void Screen::SetResolution(int width, int height, bool fullScreen) {
  if (width <= 0 || height <= 0) {
    Log::Error("Screen.SetResolution: ignored non-positive size " + std::to_string(width) + " x " +
               std::to_string(height));
    return;
  }
  // Stored ahead of the equality test, so a request that changes only this flag still counts but
  // raises no event.
  fullScreen_ = fullScreen;
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  ResolutionChanged.Invoke(width_, height_);
}

}  // namespace Engine
