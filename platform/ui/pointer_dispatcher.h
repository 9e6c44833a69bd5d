#pragma once
/// Pointer event dispatch to UI elements (frame step 6).
///
/// Rules:
/// - Hits: an element catches the pointer when one of its pictures or labels does (see
///   Graphic::CatchesPointerAt). The topmost such element wins: canvases by sorting order, then
///   the order they were enabled; within a canvas, later in hierarchy order (depth first, children
///   after their parent, later siblings after earlier ones), which is the drawing order.
/// - Target: a press goes to the hit element's object, or, when all its enabled components are
///   pointer-transparent (rects, pictures, labels, groups), to the nearest ancestor within the
///   canvas that has another enabled component (a button, a game component); failing that, to
///   the hit object. The target is fixed for the whole press. Every enabled component on it
///   receives each hook, in component order.
/// - Sequence: OnPointerDown on press. Once the pointer is at least DragThreshold() pixels away
///   from the press position, OnBeginDrag (on that move), then OnDrag on each later move. On
///   release: OnPointerUp, then OnEndDrag if a drag began, otherwise OnPointerClick when the
///   released-over element's target is the press target. A release at a new position counts as a
///   move first. A press that hits nothing gives no events for its whole length.
/// - Input changes are replayed in the order they happened this frame, so a press and release
///   within one frame still click.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/core/game_object.h"
#include "platform/core/object.h"
#include "platform/core/runtime_service.h"
#include "platform/input/input.h"
#include "platform/ui/pointer_event_data.h"

namespace Engine {

class Canvas;
class Runtime;

/// The UI pointer dispatch service of one runtime; canvases register themselves with it.
class PointerDispatcher : public RuntimeService {
 public:
  /// Distance in pixels from the press position at which a drag begins.
  static constexpr float kDefaultDragThreshold = 10.0f;

  explicit PointerDispatcher(Runtime& runtime) : runtime_(runtime) {}

  /// Adds an enabled canvas (canvases call this themselves).
  void AddCanvas(Canvas& canvas);
  /// Removes a canvas (canvases call this themselves).
  void RemoveCanvas(Canvas& canvas);

  /// The topmost element object under `screenPoint` (pixels) that catches hits, or null.
  GameObject* Raycast(Vector2 screenPoint) const;
  /// The object that receives the events of a press on `hit` (see the rule above).
  GameObject& EventTarget(GameObject& hit) const;
  /// Whether some element catches the pointer at its current position.
  bool IsPointerOverElement() const;

  /// Drag threshold in pixels (>= 0).
  float DragThreshold() const { return dragThreshold_; }
  void SetDragThreshold(float pixels) { dragThreshold_ = pixels < 0.0f ? 0.0f : pixels; }

  /// A press is in progress (whether or not it hit something).
  bool IsPressed() const { return press_.active; }
  /// A drag has begun in the current press.
  bool IsDragging() const { return press_.active && press_.dragging; }
  /// The target of the current press, or null.
  GameObject* PressTarget() const { return press_.active ? press_.target.Get() : nullptr; }

  void DispatchPointer(Runtime& runtime) override;

 private:
  struct Press {
    bool active = false;
    bool dragging = false;
    Ref<GameObject> target;
    Vector2 pressPosition{};
    Vector2 lastPosition{};
  };
  using Hook = void (Component::*)(const PointerEventData&);

  std::vector<Canvas*> RootCanvasesTopFirst() const;
  void Handle(const PointerEvent& event);
  void Move(Vector2 position);
  void Deliver(Hook hook, const char* hookName, Vector2 position, Vector2 delta);

  Runtime& runtime_;
  std::vector<Ref<Canvas>> canvases_;
  std::uint64_t nextSerial_ = 1;
  float dragThreshold_ = kDefaultDragThreshold;
  Press press_;
};

}  // namespace Engine
