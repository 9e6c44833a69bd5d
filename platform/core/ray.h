#pragma once
// A half-line in world space: cameras produce them from screen points, physics casts them.

#include "platform/core/math.h"

namespace Engine {

/// A ray from `origin` along `direction` (normalised when built through the constructor).
struct Ray {
  Vector3 origin{};
  Vector3 direction{0.0f, 0.0f, 1.0f};

  /// Default ray: from the world origin along +z.
  constexpr Ray() = default;
  /// Ray from `o` along `d`; `d` is normalised (a zero `d` stays zero).
  Ray(Vector3 o, Vector3 d) : origin(o), direction(d.Normalized()) {}

  /// The point `distance` world units along the ray.
  constexpr Vector3 GetPoint(float distance) const { return origin + direction * distance; }
};

}  // namespace Engine
