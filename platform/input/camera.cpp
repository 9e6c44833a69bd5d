/*
 * Converts between screen pixels and world space for perspective cameras, and keeps the registry
 * from which the main camera is chosen. The conversions share one route: pixels to a -1..1 range,
 * then to camera space using the half extents at depth 1, then to the world by the transform's
 * rotation and position; WorldToScreenPoint runs it backwards. Cameras enter the registry in
 * OnEnable and leave it in OnDisable.
 */
#include "platform/input/camera.h"

#include <algorithm>
#include <cmath>

#include "platform/core/runtime.h"
#include "platform/input/screen.h"

namespace Engine {

namespace {

// Depth used for points in the camera's own plane, so the projection stays finite.
constexpr float kMinimumDepth = 1e-6f;

}  // namespace

Camera* Camera::Main() { return Main(Runtime::Current()); }

Camera* Camera::Main(Runtime& runtime) {
  // Looks the registry up without requiring it, so a runtime that has none gives null.
  auto* registry = runtime.FindService<CameraRegistry>();
  return registry ? registry->Main() : nullptr;
}

int Camera::PixelWidth() const { return GetRuntime().GetService<Screen>().Width(); }
int Camera::PixelHeight() const { return GetRuntime().GetService<Screen>().Height(); }
float Camera::Aspect() const { return GetRuntime().GetService<Screen>().Aspect(); }

// At 60 degrees this is tan(30°), about 0.577, so the view is about 1.155 units high at depth 1.
float Camera::HalfHeightAtUnitDepth() const { return std::tan(fieldOfView * 0.5f * Mathf::Deg2Rad); }

Ray Camera::ScreenPointToRay(Vector2 screenPoint) const {
  const Screen& screen = GetRuntime().GetService<Screen>();
  const float halfHeight = HalfHeightAtUnitDepth();
  const float halfWidth = halfHeight * screen.Aspect();
  // On a 1080 pixel wide screen, x = 0 gives -1, 540 gives 0 and 1080 gives 1. Points off the
  // screen fall outside that range and are not clamped.
  const float ndcX = 2.0f * screenPoint.x / static_cast<float>(screen.Width()) - 1.0f;
  const float ndcY = 2.0f * screenPoint.y / static_cast<float>(screen.Height()) - 1.0f;
  const Vector3 local{ndcX * halfWidth, ndcY * halfHeight, 1.0f};
  const Transform& t = GetTransform();
  const Quaternion rotation = t.Rotation();
  // local.z is 1, so scaling by nearClipPlane puts the start exactly on the near plane, also for
  // points away from the centre.
  const Vector3 origin = t.Position() + rotation * (local * nearClipPlane);
  return Ray(origin, rotation * local);
}

Vector3 Camera::WorldToScreenPoint(Vector3 worldPoint) const {
  const Screen& screen = GetRuntime().GetService<Screen>();
  const Transform& t = GetTransform();
  // Undoes position first and rotation second, the reverse of ScreenToWorldPoint. Scale is left
  // out in both.
  const Vector3 local = Quaternion::Inverse(t.Rotation()) * (worldPoint - t.Position());
  float depth = local.z;
  // Keeps the sign while moving the depth away from zero, so the divisions below stay finite.
  // Exactly 0 counts as in front.
  if (std::fabs(depth) < kMinimumDepth) depth = depth < 0.0f ? -kMinimumDepth : kMinimumDepth;
  const float halfHeight = HalfHeightAtUnitDepth();
  const float halfWidth = halfHeight * screen.Aspect();
  const float ndcX = local.x / (depth * halfWidth);
  const float ndcY = local.y / (depth * halfHeight);
  // Returns the true local.z, not the adjusted depth, so callers can still tell a point in or
  // behind the camera's plane.
  return {(ndcX + 1.0f) * 0.5f * static_cast<float>(screen.Width()),
          (ndcY + 1.0f) * 0.5f * static_cast<float>(screen.Height()), local.z};
}

Vector3 Camera::ScreenToWorldPoint(Vector3 screenPoint) const {
  const Screen& screen = GetRuntime().GetService<Screen>();
  const float halfHeight = HalfHeightAtUnitDepth();
  const float halfWidth = halfHeight * screen.Aspect();
  const float ndcX = 2.0f * screenPoint.x / static_cast<float>(screen.Width()) - 1.0f;
  const float ndcY = 2.0f * screenPoint.y / static_cast<float>(screen.Height()) - 1.0f;
  const float depth = screenPoint.z;
  // The view widens linearly with depth, so x and y scale by it. At depth 0 every pixel maps to
  // the camera's position.
  const Vector3 local{ndcX * halfWidth * depth, ndcY * halfHeight * depth, depth};
  const Transform& t = GetTransform();
  return t.Position() + t.Rotation() * local;
}

void Camera::OnEnable() { GetRuntime().GetService<CameraRegistry>().Add(*this); }
void Camera::OnDisable() {
  // The registry may be absent here, and then there is nothing to remove from.
  if (auto* registry = GetRuntime().FindService<CameraRegistry>()) registry->Remove(*this);
}

void Camera::DescribeState(ComponentState& state) const { state.Set("fieldOfView", fieldOfView); }

void CameraRegistry::Add(Camera& camera) {
  // Drops references to dead cameras first, so the list does not grow with them.
  std::erase_if(cameras_, [](const Ref<Camera>& c) { return !c; });
  if (std::find(cameras_.begin(), cameras_.end(), &camera) == cameras_.end()) cameras_.emplace_back(camera);
}

void CameraRegistry::Remove(Camera& camera) {
  std::erase_if(cameras_, [&](const Ref<Camera>& c) { return !c || c.Get() == &camera; });
}

Camera* CameraRegistry::Main() const {
  Camera* best = nullptr;
  for (const auto& ref : cameras_) {
    Camera* c = ref.Get();
    if (!c || !c->IsActiveAndEnabled()) continue;
    // Tags and active state are tested at lookup, so changing them needs no new registration.
    if (!c->GetGameObject().CompareTag(Camera::kMainCameraTag)) continue;
    // The lowest instance id wins, not the first in the list: re-enabling a camera moves it to the
    // end but does not change which one is main.
    if (!best || c->InstanceId() < best->InstanceId()) best = c;
  }
  return best;
}

std::vector<Camera*> CameraRegistry::Cameras() const {
  std::vector<Camera*> out;
  for (const auto& ref : cameras_)
    if (Camera* c = ref.Get()) out.push_back(c);
  return out;
}

}  // namespace Engine
