#pragma once
/// The finger-drag rule of the ticketing levels: an object follows the pointer's ray point over
/// the surfaces of the "MouseControl" layer.

#include <optional>

#include "platform/core/math.h"

namespace Engine {
class Runtime;
}

/// State of one press of the drag rule shared by the pen (`Drawing`) and the stamp (`CarMove`):
/// the ray from the main camera through the primary pointer is cast with unlimited length against
/// the "MouseControl" layer only, and the dragged object moves by the difference of successive
/// hit points. The first hit of a press only records the point, so a new press never moves the
/// object; a miss moves nothing and keeps the last hit, so the object jumps by the whole gap when
/// the ray hits again.
struct SurfaceDrag {
  /// Collision layer of the surfaces the pointer drags on.
  static constexpr const char* kLayer = "MouseControl";

  /// True while a press is in progress and its first hit has been taken.
  bool FirstTouch = false;
  /// Latest hit point of the press (world).
  Engine::Vector3 MousePos{};
  /// Previous hit point of the press (world).
  Engine::Vector3 MousePosFollow{};

  /// One frame with the pointer held: casts the ray. On a hit returns how far the dragged object
  /// moves this frame (zero for the press's first hit); on a miss, or without a main camera,
  /// returns none and changes nothing.
  std::optional<Engine::Vector3> Held(Engine::Runtime& runtime);
  /// The pointer was released: the next press starts afresh.
  void Release() { FirstTouch = false; }
};
