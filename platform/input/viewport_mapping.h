#pragma once
/// Where the device screen sits on a page's canvas, and which device pixel a point of the canvas
/// shows: the one mapping that both drawing (the viewport) and input (pointer positions) use.

#include "platform/core/math.h"

namespace Engine {

/// A rectangle of drawable pixels, origin bottom left (as glViewport takes it).
struct ViewportRect {
  int x = 0;
  int y = 0;
  int width = 1;
  int height = 1;
};

/// The device screen (`screenWidth` x `screenHeight` pixels) fitted into a drawable of
/// `drawableWidth` x `drawableHeight` pixels: the largest rectangle of the screen's aspect that
/// fits, centred, leaving bars left and right (a wide drawable) or above and below (a tall one).
/// Sizes below 1 count as 1.
ViewportRect FitViewport(int screenWidth, int screenHeight, int drawableWidth, int drawableHeight);

/// A canvas showing the device screen letterboxed: its size in CSS pixels (what the page lays
/// out and what pointer events report), its drawable size in pixels (CSS size times the device
/// pixel ratio) and the device screen's size. Plain data; designated initializers.
struct ViewportMapping {
  /// The canvas's size on the page, CSS pixels.
  double cssWidth = 1;
  double cssHeight = 1;
  /// The canvas's drawing buffer, pixels.
  int drawableWidth = 1;
  int drawableHeight = 1;
  /// The device screen the engine sees (Screen), pixels.
  int screenWidth = 1;
  int screenHeight = 1;

  /// A canvas of `cssWidth` x `cssHeight` CSS pixels whose drawing buffer holds `pixelRatio`
  /// pixels per CSS pixel (window.devicePixelRatio: 1 on most desktops, 2 or 3 on phones),
  /// rounded to whole pixels as a page sizes its canvas. A ratio that is not positive counts as 1.
  static ViewportMapping ForCanvas(double cssWidth, double cssHeight, double pixelRatio, int screenWidth,
                                   int screenHeight);

  /// Where the device screen is drawn in the drawing buffer (FitViewport).
  ViewportRect Viewport() const;

  /// The device pixel (origin bottom left, as Input takes positions) under a canvas point given
  /// in CSS pixels from the canvas's top left corner, as pointer events report it. The canvas's
  /// point goes to the drawing buffer (times the pixel ratio, y flipped upwards), then into the
  /// viewport (each axis scaled so the viewport's edges are the screen's edges). Points over the
  /// letterbox bars, or outside the canvas, map outside 0..screenWidth x 0..screenHeight, as the
  /// desktop window's do: nothing is clamped, so a drag that leaves the screen keeps moving.
  Vector2 ToScreen(double cssX, double cssY) const;
};

}  // namespace Engine
