#pragma once
/// The input manager: drag state of one screen-covering UI element.

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/scene_singleton.h"

/// Receives the pointer events of the UI element it sits on (a screen-covering picture that
/// catches hits, below the level's buttons) and publishes whether a drag is in progress and the
/// last drag step in screen pixels. A scene-wide singleton: the first live one registers itself
/// when created. Disabling the component stops the flow of pointer events to it.
class InputManager : public Engine::Component, public Engine::SceneSingleton<InputManager> {
 public:
  // Instance(): the registered input manager of the current runtime, or null (none created
  // yet, or it was removed); see scene_singleton.h.

  /// A click on the element happened (latches, never cleared).
  bool clicked() const { return _clicked; }
  /// True from drag begin to drag end.
  bool dragging() const { return _dragging; }
  /// Pointer position at the previous drag step, screen pixels (z = 0).
  Engine::Vector3 touchFirstPos() const { return _touchFirstPos; }
  /// Pointer position at the latest drag step, screen pixels (z = 0).
  Engine::Vector3 touchNetPos() const { return _touchNextPos; }
  /// Latest drag step (pixels): movement since the previous drag event. Kept after the drag.
  Engine::Vector3 directionVec() const { return _directionVec; }
  void setDirectionVec(const Engine::Vector3& value) { _directionVec = value; }

  void Awake() override;
  void OnBeginDrag(const Engine::PointerEventData& event) override;
  void OnDrag(const Engine::PointerEventData& event) override;
  void OnEndDrag(const Engine::PointerEventData& event) override;
  void OnPointerClick(const Engine::PointerEventData& event) override;
  void DescribeState(Engine::ComponentState& state) const override;

 private:
  bool _clicked = false;
  bool _dragging = false;
  Engine::Vector3 _touchFirstPos{};
  Engine::Vector3 _touchNextPos{};
  Engine::Vector3 _directionVec{};
};
