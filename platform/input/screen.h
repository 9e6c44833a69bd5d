#pragma once
/// The screen: drawable size in pixels, and the resolution request that changes it.

#include "platform/core/event.h"
#include "platform/core/runtime_service.h"

namespace Engine {

class Runtime;

/// Size of the screen in pixels (origin bottom left). One per runtime; cameras and canvases read
/// it, and the device layer sets it from the device profile. Until then it is a 1080 x 1920 portrait
/// phone.
class Screen : public RuntimeService {
 public:
  /// Width in pixels before the device layer sets one.
  static constexpr int kDefaultWidth = 1080;
  /// Height in pixels before the device layer sets one.
  static constexpr int kDefaultHeight = 1920;

  Screen() = default;

  /// The current runtime's screen; throws std::logic_error when no runtime exists.
  static Screen& Current();

  /// Width in pixels (> 0).
  int Width() const { return width_; }
  /// Height in pixels (> 0).
  int Height() const { return height_; }
  /// Width divided by height.
  float Aspect() const { return static_cast<float>(width_) / static_cast<float>(height_); }
  /// Whether the last request asked for full screen (true by default; nothing headless uses it).
  bool FullScreen() const { return fullScreen_; }

  /// Changes the size at once. A non-positive size is logged as an error and ignored. When the
  /// size differs from the current one, ResolutionChanged is raised before this returns.
  void SetResolution(int width, int height, bool fullScreen = true);

  /// Raised with the new width and height (pixels) after the size changed.
  Event<int, int> ResolutionChanged;

 private:
  int width_ = kDefaultWidth;
  int height_ = kDefaultHeight;
  bool fullScreen_ = true;
};

}  // namespace Engine
