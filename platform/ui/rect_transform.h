#pragma once
/// Rect position and size of UI elements.

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/ui/pointer_event_data.h"

namespace Engine {

/// An axis-aligned rectangle in screen pixels.
struct Rect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;

  /// Bottom-left corner.
  constexpr Vector2 Min() const { return {x, y}; }
  /// Top-right corner.
  constexpr Vector2 Max() const { return {x + width, y + height}; }
  constexpr Vector2 Center() const { return {x + width * 0.5f, y + height * 0.5f}; }
  /// The point lies inside or on the border.
  constexpr bool Contains(Vector2 p) const { return p.x >= x && p.x <= x + width && p.y >= y && p.y <= y + height; }
};

/// The rectangle of a UI element. The element's position is its object's transform: world
/// positions of objects under a canvas are screen pixels, so position tweens and markers work on
/// UI objects as on any other. The rectangle lies around that position as the pivot says and
/// grows with the transform's scale; rotation is not taken into account.
class RectTransform : public Component, public PointerTransparent {
 public:
  /// Width and height in canvas units (pixels at canvas scale 1).
  Vector2 sizeDelta{100.0f, 100.0f};
  /// Where the position sits in the rectangle: (0, 0) bottom left, (0.5, 0.5) centre, (1, 1) top right.
  Vector2 pivot{0.5f, 0.5f};

  /// Local position x, y (canvas units, relative to the parent's position).
  Vector2 AnchoredPosition() const;
  /// Sets local position x, y, keeping z.
  void SetAnchoredPosition(Vector2 position);
  /// The rectangle on the screen, in pixels.
  Rect ScreenRect() const;
};

}  // namespace Engine
