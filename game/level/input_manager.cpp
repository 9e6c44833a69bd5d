/*
 * Turns pointer events into a drag flag, a latched click and one movement step per drag event.
 */
#include "game/level/input_manager.h"

#include "platform/core/object.h"
#include "platform/ui/pointer_event_data.h"

namespace {

Engine::Vector3 ScreenPoint(const Engine::PointerEventData& event) {
  return Engine::Vector3{event.position.x, event.position.y, 0.0f};
}

}  // namespace

void InputManager::Awake() { RegisterInstance(); }

void InputManager::OnBeginDrag(const Engine::PointerEventData& event) {
  _dragging = true;
  // The first step is measured from here.
  _touchFirstPos = ScreenPoint(event);
}

void InputManager::OnDrag(const Engine::PointerEventData& event) {
  const Engine::Vector3 position = ScreenPoint(event);
  _touchNextPos = position;
  // Subtract before moving the reference point, or every step would be zero: from x 100, events at
  // 130 and 135 give steps 30 and 5.
  _directionVec = position - _touchFirstPos;
  _touchFirstPos = position;
}

void InputManager::OnEndDrag(const Engine::PointerEventData&) { _dragging = false; }

void InputManager::OnPointerClick(const Engine::PointerEventData&) { _clicked = true; }

void InputManager::DescribeState(Engine::ComponentState& state) const {
  state.Set("dragging", _dragging);
  state.Set("clicked", _clicked);
}
