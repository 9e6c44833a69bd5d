#pragma once
/// The drag-to-look camera rig: turns about the vertical axis while the player drags sideways.

#include <memory>
#include <tuple>

#include "game/level/camera_settings.h"
#include "game/level/input_manager.h"
#include "platform/core/component.h"
#include "platform/core/object.h"
#include "platform/serial/scene_fields.h"

namespace CameraControl {

/// Turns its object about the vertical axis by the input manager's sideways drag steps, within
/// `lookingAngle` around the yaw it had at start, and freezes for the rest of the scene once the
/// level ends (either outcome event). Scene files name it "DragLookCameraController".
///
/// The allowed range is measured as the signed angle from the start yaw, so it works across the
/// 0/360 wrap: with a start yaw of 10 and a looking angle of 60 the range is -20..40 degrees, and
/// a rig standing at 350 (that is -10) is inside it and keeps its yaw. The clamp applies to the
/// yaw before the step is added, so one step may end outside the range; the next pulls it back.
class CameraController : public Engine::Component {
 public:
  /// Scene-file type name.
  static constexpr const char* kTypeName = "DragLookCameraController";
  /// Drag steps of at most this many pixels sideways do not turn the rig.
  static constexpr float kDeadZonePixels = 1.0f;

  /// Set by either level outcome event; the rig no longer turns.
  bool levelFinished = false;

  /// Freezes the rig for the rest of the scene.
  void StopCameraMovement();

  std::string TypeName() const override { return kTypeName; }
  void Start() override;
  void FixedUpdate() override;
  void DescribeState(Engine::ComponentState& state) const override;

  static constexpr auto Fields() {
    return std::tuple{Engine::Field{"cameraSettings", &CameraController::cameraSettings}};
  }

 private:
  std::shared_ptr<CameraSettings> cameraSettings;
  Engine::Ref<InputManager> inputManager;
};

}  // namespace CameraControl
