/*
 * Letterboxes the device screen into a drawing buffer and converts canvas points back to screen
 * pixels. ForCanvas gathers the sizes, Viewport derives the rectangle from them through
 * FitViewport, and ToScreen inverts that same rectangle, so pointer positions match the drawing.
 */
#include "platform/input/viewport_mapping.h"

#include <algorithm>
#include <cmath>

namespace Engine {

namespace {
int AtLeastOne(int v) { return std::max(v, 1); }
// NaN fails the comparison and becomes 1; std::max(v, 1.0) would return the NaN.
double AtLeastOne(double v) { return v >= 1 ? v : 1; }
}  // namespace

ViewportRect FitViewport(int screenWidth, int screenHeight, int drawableWidth, int drawableHeight) {
  const int sw = AtLeastOne(screenWidth), sh = AtLeastOne(screenHeight);
  const int dw = AtLeastOne(drawableWidth), dh = AtLeastOne(drawableHeight);
  // The same rounding as the desktop window's viewport, so both draw the screen alike.
  const double s = std::min(static_cast<double>(dw) / sw, static_cast<double>(dh) / sh);
  ViewportRect r;
  // A 1080 x 1920 screen in an 800 x 600 drawable gives s = 0.3125, width 338 (337.5 rounded),
  // height 600, x = 231, y = 0. The lower bound of 1 keeps ToScreen from dividing by zero.
  r.width = std::clamp(static_cast<int>(std::lround(sw * s)), 1, dw);
  r.height = std::clamp(static_cast<int>(std::lround(sh * s)), 1, dh);
  r.x = (dw - r.width) / 2;
  r.y = (dh - r.height) / 2;
  return r;
}

ViewportMapping ViewportMapping::ForCanvas(double cssWidth, double cssHeight, double pixelRatio, int screenWidth,
                                           int screenHeight) {
  // NaN fails the first test and infinity the second, so lround below gets neither from the ratio.
  const double ratio = pixelRatio > 0 && std::isfinite(pixelRatio) ? pixelRatio : 1.0;
  ViewportMapping m;
  m.cssWidth = AtLeastOne(cssWidth);
  m.cssHeight = AtLeastOne(cssHeight);
  m.drawableWidth = AtLeastOne(static_cast<int>(std::lround(m.cssWidth * ratio)));
  m.drawableHeight = AtLeastOne(static_cast<int>(std::lround(m.cssHeight * ratio)));
  m.screenWidth = AtLeastOne(screenWidth);
  m.screenHeight = AtLeastOne(screenHeight);
  return m;
}

ViewportRect ViewportMapping::Viewport() const {
  return FitViewport(screenWidth, screenHeight, drawableWidth, drawableHeight);
}

Vector2 ViewportMapping::ToScreen(double cssX, double cssY) const {
  const ViewportRect v = Viewport();
  const double cw = AtLeastOne(cssWidth), ch = AtLeastOne(cssHeight);
  const int dw = AtLeastOne(drawableWidth), dh = AtLeastOne(drawableHeight);
  // CSS pixels from the top left to drawing-buffer pixels from the bottom left.
  const double px = cssX * dw / cw;
  const double py = dh - cssY * dh / ch;
  // With the 338 x 600 viewport at x = 231 and a ratio of 1, CSS point (400, 300) gives (400 -
  // 231) * 1080 / 338 = 540 and y = 960, the screen's centre.
  const double x = (px - v.x) * AtLeastOne(screenWidth) / v.width;
  const double y = (py - v.y) * AtLeastOne(screenHeight) / v.height;
  return {static_cast<float>(x), static_cast<float>(y)};
}

}  // namespace Engine
