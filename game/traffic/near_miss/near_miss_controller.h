#pragma once
/// Near-miss captions of a player-steered vehicle.

#include <utility>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/game_object.h"
#include "platform/core/object.h"
#include "platform/serial/record_fields.h"
#include "platform/ui/canvas.h"
#include "platform/ui/image.h"

namespace Vehicles::PlayerControlledVehicles {

/// When a collider tagged "Car", "Bulldozer" or "Pedestrian" leaves the vehicle's trigger zone,
/// a copy of one caption picture, chosen by the engine's random source, appears on `UICanvas`
/// at the main camera's screen point of the vehicle and fades out (it stands for 0.5 s, then
/// rises 50 units over 1 s while fading over 0.75 s). A road user is the object of the collider;
/// one with several tagged colliders (a pedestrian's solid body and its startle trigger) gives
/// one caption, when the last of them has left.
class NearMissController : public Engine::Component {
 public:
  /// Caption pictures, each with an opacity group (set in the template).
  std::vector<Engine::Ref<Engine::Image>> nearMissImages;
  /// Parent of the caption copies.
  Engine::Ref<Engine::Canvas> UICanvas;

  void OnTriggerEnter(Engine::Collider& other) override;
  void OnTriggerExit(Engine::Collider& other) override;

  TOL_RECORD(NearMissController, nearMissImages, UICanvas)

 private:
  /// Shows one caption at the vehicle's screen point.
  void ShowCaption();
  /// Road users in the zone and how many of their colliders are inside.
  std::vector<std::pair<Engine::Ref<Engine::GameObject>, int>> inside_;
};

}  // namespace Vehicles::PlayerControlledVehicles
