#pragma once
/// Perspective cameras and the main-camera lookup.
///
/// Screen points are pixels with the origin at the bottom left of the Screen; their z, where
/// used, is the depth in world units along the camera's forward axis. A camera looks along its
/// object's +z with +y up (left-handed, as the transforms are); its object's scale is ignored.

#include <vector>

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/object.h"
#include "platform/core/ray.h"
#include "platform/core/runtime_service.h"

namespace Engine {

class Runtime;

/// A perspective camera filling the whole Screen; its aspect follows the screen size.
class Camera : public Component {
 public:
  /// Tag that marks the main camera's object.
  static constexpr const char* kMainCameraTag = "MainCamera";

  /// Vertical field of view, degrees (typical 60).
  float fieldOfView = 60.0f;
  /// Distance of the near plane, world units (> 0); screen rays start on it.
  float nearClipPlane = 0.3f;
  /// Distance of the far plane, world units.
  float farClipPlane = 1000.0f;

  /// The main camera of the current runtime: the enabled camera, on an object active in the
  /// hierarchy and tagged "MainCamera", created first. Null when there is none.
  static Camera* Main();
  /// The main camera of `runtime`.
  static Camera* Main(Runtime& runtime);

  /// Screen width in pixels.
  int PixelWidth() const;
  /// Screen height in pixels.
  int PixelHeight() const;
  /// Screen width divided by height.
  float Aspect() const;

  /// Ray from the near plane through the screen point (pixels; a z is ignored), unit direction.
  Ray ScreenPointToRay(Vector2 screenPoint) const;
  Ray ScreenPointToRay(Vector3 screenPoint) const { return ScreenPointToRay(Vector2{screenPoint.x, screenPoint.y}); }
  /// Screen point (x, y pixels) of a world point, z = its depth along the forward axis (negative
  /// behind the camera; a point in the camera's plane maps as if at a tiny positive depth).
  Vector3 WorldToScreenPoint(Vector3 worldPoint) const;
  /// World point at screen (x, y) pixels and depth z world units along the forward axis.
  Vector3 ScreenToWorldPoint(Vector3 screenPoint) const;

  void OnEnable() override;
  void OnDisable() override;
  void DescribeState(ComponentState& state) const override;

 private:
  /// tan(fov / 2): half the view's height at depth 1.
  float HalfHeightAtUnitDepth() const;
};

/// The enabled cameras of one runtime (cameras add and remove themselves).
class CameraRegistry : public RuntimeService {
 public:
  CameraRegistry() = default;
  /// Adds an enabled camera (no effect if present).
  void Add(Camera& camera);
  /// Removes a camera (no effect if absent).
  void Remove(Camera& camera);
  /// The main camera by the rule of Camera::Main, or null.
  Camera* Main() const;
  /// The enabled cameras still alive, in the order they were enabled.
  std::vector<Camera*> Cameras() const;

 private:
  std::vector<Ref<Camera>> cameras_;
};

}  // namespace Engine
