#pragma once
/// Base of the UI parts that show something: a colour and whether the pointer can hit them.

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/ui/pointer_event_data.h"

namespace Engine {

class RectTransform;

/// A visible UI element part (picture or label). Its area is the RectTransform on the same
/// object; without one it is never hit.
class Graphic : public Component, public PointerTransparent {
 public:
  /// Colour in float channels as set; any value may be stored, it shows clamped to 0..1.
  Color color = Color::White();
  /// Whether this part catches pointer hits inside its rectangle.
  bool raycastTarget = true;

  /// The colour as it shows: channels clamped to 0..1, alpha times the opacity groups' alpha.
  Color DisplayColor() const;
  /// The rect of this element, or null.
  RectTransform* Rect() const;
  /// Whether the pointer at `screenPoint` (pixels) hits this part: enabled on an active object,
  /// a raycast target, inside the rectangle, and no opacity group above says it does not catch
  /// hits.
  bool CatchesPointerAt(Vector2 screenPoint) const;

 protected:
  Graphic() = default;
  explicit Graphic(Color initialColor) : color(initialColor) {}
};

}  // namespace Engine
