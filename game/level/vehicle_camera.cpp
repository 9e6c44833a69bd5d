/*
 * Steers a camera by two independent flags, with the HUD switched on by distance alone. Without a
 * penalty pose, only the looking at the vehicle remains.
 */
#include "game/level/vehicle_camera.h"

#include "platform/core/math.h"
#include "platform/core/runtime.h"
#include "platform/core/transform.h"

void CameraController::Update() {
  Engine::Transform& transform = GetTransform();
  if (!controlPoint) {
    if (Engine::GameObject* watched = vehicle.Get())
      transform.LookAt(watched->GetTransform().Position(), Engine::Vector3::Up());
  }
  Engine::GameObject* pose = penaltyPose.Get();
  if (pose == nullptr) return;
  const Engine::Transform& target = pose->GetTransform();
  if (moveCamera) {
    // A frame of 0.02 s moves the camera at most 0.06 units and turns it at most 0.6 degrees.
    // While controlPoint is unset, LookAt has already set the rotation that this turn starts from.
    const float step = GetRuntime().Time().deltaTime;
    transform.SetPosition(Engine::Vector3::MoveTowards(transform.Position(), target.Position(), step * kMoveSpeed));
    transform.SetRotation(Engine::Quaternion::RotateTowards(
        transform.Rotation(), Engine::Quaternion::Euler(target.EulerAngles()), step * kTurnSpeed));
  }
  if (Engine::Vector3::Distance(transform.Position(), target.Position()) <= kArrivalDistance) {
    if (Engine::GameObject* hud = UIController.Get()) hud->SetActive(true);
  }
}

void CameraController::DescribeState(Engine::ComponentState& state) const {
  state.Set("controlPoint", controlPoint);
  state.Set("moveCamera", moveCamera);
}
