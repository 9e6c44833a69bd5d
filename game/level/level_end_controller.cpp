/*
 * Runs the end of a level as a small state machine driven by enable and time. EnableScript arms
 * it, and from then on Update counts scaled time, moves the camera towards the pose once the wait
 * is over, and reports success through the level presenter on arrival. Without a pose the clock
 * still runs, but there is neither flight nor success.
 */
#include "game/level/level_end_controller.h"

#include "game/level/level_controller.h"
#include "game/level/vehicle_camera.h"
#include "platform/core/math.h"
#include "platform/core/runtime.h"
#include "platform/core/transform.h"

namespace {

// An unset or removed object is skipped, so these scene references are optional.
void SetShown(const Engine::Ref<Engine::GameObject>& object, bool shown) {
  if (Engine::GameObject* target = object.Get()) target->SetActive(shown);
}

}  // namespace

void LevelEndController::EnableScript() {
  SetShown(stamp, true);
  enable = true;
  SetShown(punishButton, false);
}

void LevelEndController::Update() {
  if (!enable) return;
  // Switched off before the camera is moved below, so that it does not compete for the same
  // transform.
  if (auto* watcher = GetComponent<CameraController>()) watcher->SetEnabled(false);
  const float step = GetRuntime().Time().deltaTime;
  time += step;
  Engine::GameObject* pose = camPose.Get();
  if (pose == nullptr) return;
  const Engine::Transform& target = pose->GetTransform();
  Engine::Transform& transform = GetTransform();
  if (waitingTime <= time) {
    // MoveTowards and RotateTowards stop at the target instead of overshooting. A 0.02 s frame
    // moves at most 0.06 units and turns at most 1.2 degrees.
    transform.SetPosition(Engine::Vector3::MoveTowards(transform.Position(), target.Position(), step * kMoveSpeed));
    transform.SetRotation(Engine::Quaternion::RotateTowards(
        transform.Rotation(), Engine::Quaternion::Euler(target.EulerAngles()), step * kTurnSpeed));
    SetShown(ticket, false);
    SetShown(stamp, false);
  }
  // Only distance counts, so arrival does not wait for the rotation to finish.
  if (Engine::Vector3::Distance(transform.Position(), target.Position()) <= kArrivalDistance) {
    SetShown(emoji, true);
    if (LevelController* presenter = LevelController::Instance()) presenter->LevelSuccess.Invoke();
  }
}

void LevelEndController::DescribeState(Engine::ComponentState& state) const {
  state.Set("enable", enable);
  state.Set("time", time);
}
