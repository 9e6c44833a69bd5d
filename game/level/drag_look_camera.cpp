/*
 * Converts the input manager's latest drag step into yaw on the fixed time step. Start must run
 * first: it fetches the input manager, stores the start yaw in the settings and subscribes to both
 * level outcomes. FixedUpdate then turns the rig until an outcome sets levelFinished, which
 * nothing here clears.
 */
#include "game/level/drag_look_camera.h"

#include <cmath>

#include "game/level/level_controller.h"
#include "platform/core/math.h"
#include "platform/core/runtime.h"
#include "platform/core/transform.h"

namespace CameraControl {

void CameraController::Start() {
  inputManager = Engine::Ref<InputManager>(InputManager::Instance());
  if (cameraSettings) cameraSettings->setPlayerStartAngleY(GetTransform().EulerAngles().y);
  if (LevelController* presenter = LevelController::Instance()) {
    presenter->LevelFailed.Add(this, &CameraController::StopCameraMovement);
    presenter->LevelSuccess.Add(this, &CameraController::StopCameraMovement);
  }
}

void CameraController::StopCameraMovement() { levelFinished = true; }

void CameraController::FixedUpdate() {
  if (levelFinished || !cameraSettings) return;
  const InputManager* input = inputManager.Get();
  if (input == nullptr || !input->dragging()) return;
  // The step stays in force while the drag lasts, so each fixed update applies it again until a
  // new drag event replaces it.
  const float stepX = input->directionVec().x;
  if (std::fabs(stepX) <= kDeadZonePixels) return;

  Engine::Transform& transform = GetTransform();
  const Engine::Vector3 euler = transform.EulerAngles();
  const float start = cameraSettings->playerStartAngleY();
  const float half = cameraSettings->lookingAngle() * 0.5f;
  // With start 10, looking angle 60 and a rig at 350, the offset is -20. A 10 pixel step at 0.02 s
  // and speed 5 adds 1 degree, giving a yaw of -9.
  const float offset = Engine::Mathf::Clamp(Engine::Mathf::DeltaAngle(start, euler.y), -half, half);
  const float yaw = start + offset + stepX * GetRuntime().Time().fixedDeltaTime * cameraSettings->rotationSpeed();
  transform.SetEulerAngles(Engine::Vector3{euler.x, yaw, euler.z});
}

void CameraController::DescribeState(Engine::ComponentState& state) const { state.Set("levelFinished", levelFinished); }

}  // namespace CameraControl
