#pragma once
/// 4×4 matrices for drawing: object-to-world, camera view and projection, column-major as GL
/// takes them.

#include <array>

#include "platform/core/math.h"

namespace Engine {

class Transform;

/// A 4×4 matrix, column-major: m[column * 4 + row].
struct Mat4 {
  std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  static Mat4 Identity() { return {}; }
  /// Translation × rotation × scale.
  static Mat4 TRS(Vector3 position, Quaternion rotation, Vector3 scale);
  /// GL perspective projection; `fovYDegrees` vertical field of view, distances in world units.
  static Mat4 Perspective(float fovYDegrees, float aspect, float nearPlane, float farPlane);
  /// GL orthographic projection of the box left..right, bottom..top, depth -1..1.
  static Mat4 Ortho(float left, float right, float bottom, float top);
  /// View matrix of a camera at `position` with `rotation` looking along its +z (+y up) in this
  /// engine's left-handed world, into GL's right-handed eye space that looks along -z.
  static Mat4 View(Vector3 position, Quaternion rotation);

  /// The inverse; false (and `out` untouched) when the matrix is singular.
  bool Inverse(Mat4& out) const;
  /// The point `p` transformed (w = 1, no perspective divide).
  Vector3 MultiplyPoint(Vector3 p) const;
  /// The direction `v` transformed (w = 0).
  Vector3 MultiplyVector(Vector3 v) const;
};

/// a × b.
Mat4 operator*(const Mat4& a, const Mat4& b);

/// The object-to-world matrix of `transform`: the chain of its parents' local TRS matrices.
Mat4 LocalToWorld(const Transform& transform);

}  // namespace Engine
