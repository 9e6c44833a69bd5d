#pragma once
/// What a UI element learns about a pointer event, and the marker of parts that pass events on.

#include "platform/core/game_object.h"
#include "platform/core/math.h"
#include "platform/core/object.h"

namespace Engine {

/// One pointer event as the Component hooks (OnPointerDown, OnBeginDrag, OnDrag, OnEndDrag,
/// OnPointerUp, OnPointerClick) receive it. Positions are screen pixels, origin bottom left.
struct PointerEventData {
  /// Pointer position at this event.
  Vector2 position{};
  /// Movement since the previous event of the same press (zero for the press itself).
  Vector2 delta{};
  /// Where the press began.
  Vector2 pressPosition{};
  /// Pointer button; always 0 (the primary pointer).
  int button = 0;
  /// A drag has begun in this press (true from drag begin up to and including drag end).
  bool dragging = false;
  /// The object that receives this press's events (see PointerDispatcher for the rule).
  Ref<GameObject> pointerPress;
  /// The topmost element under the pointer that catches hits at this event (may be empty, and
  /// may differ from pointerPress once the pointer has moved).
  Ref<GameObject> pointerCurrentRaycast;
};

/// Marks a component type that never takes pointer events itself (rects, pictures, labels,
/// opacity groups, canvases). An object whose enabled components are all of such types passes
/// its pointer events up to its nearest ancestor that has some other enabled component, such as
/// a button or a game component. Other areas may derive from it for display-only components.
class PointerTransparent {
 public:
  virtual ~PointerTransparent() = default;
};

}  // namespace Engine
