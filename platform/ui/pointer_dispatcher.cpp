/*
 * Turns the frame's pointer events into hook calls on one press target. DispatchPointer refreshes
 * the root canvases, then hands the events to Handle in order; a Down fixes the target in press_,
 * and later moves and the release go to that same target through Deliver. Raycast picks the
 * topmost hit and runs again for each delivery, so hooks learn what lies under the pointer at that
 * moment. Canvases and the target are held as Ref and tested before use.
 */
#include "platform/ui/pointer_dispatcher.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>

#include "platform/core/log.h"
#include "platform/core/runtime.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"

namespace Engine {

namespace {

// Last hit in drawing order within the subtree of `object` (including it), or `best` unchanged.
void FindTopmost(GameObject& object, Vector2 point, GameObject*& best) {
  // An inactive object hides its whole subtree from the pointer, as its children are not visited
  // either.
  if (!object.ActiveInHierarchy()) return;
  for (const Graphic* graphic : object.GetComponents<Graphic>()) {
    if (graphic->CatchesPointerAt(point)) {
      best = &object;
      break;
    }
  }
  // Children come after the object's own test and overwrite best. If a panel and two overlapping
  // buttons in it all catch the point, best goes from panel to first button to second.
  for (Transform* child : object.GetTransform().Children()) FindTopmost(child->GetGameObject(), point, best);
}

bool HandlesPointer(const GameObject& object) {
  for (const auto& component : object.Components()) {
    // Disabled components do not count, so an object whose only button is disabled passes the
    // press to an ancestor.
    if (!component->IsActiveAndEnabled()) continue;
    if (!dynamic_cast<const PointerTransparent*>(component.get())) return true;
  }
  return false;
}

}  // namespace

void PointerDispatcher::AddCanvas(Canvas& canvas) {
  std::erase_if(canvases_, [](const Ref<Canvas>& c) { return !c; });
  // A canvas already listed keeps its serial, and so its place among canvases of equal sorting
  // order.
  if (std::find(canvases_.begin(), canvases_.end(), &canvas) != canvases_.end()) return;
  canvas.enableSerial_ = nextSerial_++;
  canvases_.emplace_back(canvas);
}

void PointerDispatcher::RemoveCanvas(Canvas& canvas) {
  std::erase_if(canvases_, [&](const Ref<Canvas>& c) { return !c || c.Get() == &canvas; });
}

std::vector<Canvas*> PointerDispatcher::RootCanvasesTopFirst() const {
  std::vector<Canvas*> roots;
  for (const auto& ref : canvases_) {
    Canvas* canvas = ref.Get();
    // Nested canvases are left out because the walk from their root reaches them as children.
    if (canvas && canvas->IsActiveAndEnabled() && canvas->IsRootCanvas()) roots.push_back(canvas);
  }
  std::sort(roots.begin(), roots.end(), [](const Canvas* a, const Canvas* b) {
    // Sorting orders 5, 0, 0 with serials 1, 2, 3 come out as serials 1, 3, 2.
    if (a->sortingOrder != b->sortingOrder) return a->sortingOrder > b->sortingOrder;
    return a->enableSerial_ > b->enableSerial_;
  });
  return roots;
}

GameObject* PointerDispatcher::Raycast(Vector2 screenPoint) const {
  for (Canvas* canvas : RootCanvasesTopFirst()) {
    GameObject* best = nullptr;
    FindTopmost(canvas->GetGameObject(), screenPoint, best);
    if (best) return best;
  }
  return nullptr;
}

GameObject& PointerDispatcher::EventTarget(GameObject& hit) const {
  for (Transform* t = &hit.GetTransform(); t; t = t->Parent()) {
    GameObject& object = t->GetGameObject();
    if (HandlesPointer(object)) return object;
    // Tested after the object itself, so the root canvas object can still be the target but
    // nothing above it can.
    if (auto* canvas = object.GetComponent<Canvas>(); canvas && canvas->IsRootCanvas()) break;
  }
  return hit;
}

bool PointerDispatcher::IsPointerOverElement() const {
  const auto* input = runtime_.FindService<Input>();
  return Raycast(input ? input->PointerPosition() : Vector2{}) != nullptr;
}

void PointerDispatcher::DispatchPointer(Runtime& runtime) {
  for (Canvas* canvas : RootCanvasesTopFirst()) canvas->Refresh();
  const auto* input = runtime.FindService<Input>();
  if (!input) return;
  // Handlers may inject input; that lands in the next frame's list, so this one stays stable.
  for (const PointerEvent& event : input->FramePointerEvents()) Handle(event);
}

void PointerDispatcher::Handle(const PointerEvent& event) {
  switch (event.kind) {
    case PointerEvent::Kind::Down: {
      // A Down during a press counts as movement, so the first target keeps the press until its
      // Up.
      if (press_.active) {
        Move(event.position);
        return;
      }
      // Recorded before the raycast: a press that hits nothing stays active with an empty target,
      // and Deliver then drops its events.
      press_ = Press{.active = true,
                     .dragging = false,
                     .target = nullptr,
                     .pressPosition = event.position,
                     .lastPosition = event.position};
      if (GameObject* hit = Raycast(event.position)) press_.target = &EventTarget(*hit);
      Deliver(&Component::OnPointerDown, "OnPointerDown", event.position, {});
      return;
    }
    case PointerEvent::Kind::Move:
      Move(event.position);
      return;
    case PointerEvent::Kind::Up: {
      if (!press_.active) return;
      // Moving first lets a long jump count as a drag. Press at (0, 0) and release at (12, 0) with
      // threshold 10 gives OnBeginDrag, OnPointerUp, OnEndDrag and no click.
      if (event.position != press_.lastPosition) Move(event.position);
      Deliver(&Component::OnPointerUp, "OnPointerUp", event.position, {});
      if (press_.dragging) {
        Deliver(&Component::OnEndDrag, "OnEndDrag", event.position, {});
      } else if (GameObject* target = press_.target.Get()) {
        GameObject* hit = Raycast(event.position);
        // Compared after EventTarget, so pressing a button's label and releasing on its picture
        // still clicks.
        if (hit && &EventTarget(*hit) == target)
          Deliver(&Component::OnPointerClick, "OnPointerClick", event.position, {});
      }
      // Cleared last, so IsPressed and PressTarget still hold while the release hooks run.
      press_ = Press{};
      return;
    }
  }
}

void PointerDispatcher::Move(Vector2 position) {
  if (!press_.active || position == press_.lastPosition) return;
  const Vector2 delta = position - press_.lastPosition;
  // Updated before the threshold test, so delta covers one step only. Moves from 0 to 6 to 12
  // begin the drag with delta 6, not 12.
  press_.lastPosition = position;
  if (!press_.dragging) {
    if (Vector2::Distance(position, press_.pressPosition) < dragThreshold_) return;
    press_.dragging = true;
    Deliver(&Component::OnBeginDrag, "OnBeginDrag", position, delta);
    return;
  }
  Deliver(&Component::OnDrag, "OnDrag", position, delta);
}

void PointerDispatcher::Deliver(Hook hook, const char* hookName, Vector2 position, Vector2 delta) {
  GameObject* target = press_.target.Get();
  if (!target) return;
  PointerEventData data;
  data.position = position;
  data.delta = delta;
  data.pressPosition = press_.pressPosition;
  data.dragging = press_.dragging;
  data.pointerPress = target;
  data.pointerCurrentRaycast = Raycast(position);
  // Copy: a hook may add components to the target.
  const std::vector<std::shared_ptr<Component>> components = target->Components();
  // The copied shared pointers keep each component alive even if a hook removes it from the
  // target.
  for (const auto& component : components) {
    // Tested just before each call, so a component disabled by an earlier hook of this round is
    // skipped.
    if (!component->IsActiveAndEnabled()) continue;
    CallHook(*component, hookName, [&] { (component.get()->*hook)(data); });
  }
}

}  // namespace Engine
