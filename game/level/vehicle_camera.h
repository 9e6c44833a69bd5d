#pragma once
/// The vehicle-watching camera: looks at a vehicle, flies to a penalty pose on request and then
/// switches the level's HUD on.

#include <string>
#include <tuple>

#include "platform/core/component.h"
#include "platform/core/game_object.h"
#include "platform/core/object.h"
#include "platform/serial/record_fields.h"
#include "platform/serial/scene_fields.h"

/// Keeps looking at `vehicle` until `controlPoint` is set, flies to `penaltyPose` while
/// `moveCamera` is set (3 units and 30 degrees per second of scaled time), and switches the HUD
/// object `UIController` on in every frame in which it lies within 0.5 units of the pose, whatever
/// its flags. The flags are set by the rule-breaking vehicle and never cleared here. Scene files
/// name it "VehicleWatchCameraController" (the drag-to-look rig is "DragLookCameraController").
class CameraController : public Engine::Component {
 public:
  /// Scene-file type name.
  static constexpr const char* kTypeName = "VehicleWatchCameraController";
  /// World units per second of the fly-in.
  static constexpr float kMoveSpeed = 0.3f * 10.0f;
  /// Degrees per second of the fly-in.
  static constexpr float kTurnSpeed = 0.3f * 100.0f;
  /// Distance (world units) from the pose within which the HUD object is switched on.
  static constexpr float kArrivalDistance = 0.5f;

  /// When set, the camera stops looking at the vehicle (it holds its orientation).
  bool controlPoint = false;
  /// When set, the camera flies to `penaltyPose`.
  bool moveCamera = false;

  /// Starts the fly-in to the penalty pose.
  void MoveCamera() { moveCamera = true; }

  std::string TypeName() const override { return kTypeName; }
  void Update() override;
  void DescribeState(Engine::ComponentState& state) const override;

  static constexpr auto Fields() {
    return std::tuple{Engine::Field{"vehicle", &CameraController::vehicle},
                      Engine::Field{"UIController", &CameraController::UIController},
                      Engine::Field{"penaltyPose", &CameraController::penaltyPose},
                      Engine::Field{"controlPoint", &CameraController::controlPoint},
                      Engine::Field{"moveCamera", &CameraController::moveCamera}};
  }

 private:
  Engine::Ref<Engine::GameObject> vehicle;
  Engine::Ref<Engine::GameObject> UIController;
  Engine::Ref<Engine::GameObject> penaltyPose;
};
