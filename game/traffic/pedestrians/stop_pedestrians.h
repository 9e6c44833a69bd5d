#pragma once
/// The near-miss zone of a crossing: bystanders stop in surprise when a car drives into it.

#include <vector>

#include "platform/core/component.h"
#include "platform/core/game_object.h"
#include "platform/core/object.h"
#include "platform/serial/record_fields.h"
#include "platform/ui/canvas.h"
#include "platform/ui/image.h"

/// A trigger zone. When the first collider tagged "Car" enters it, every bystander in
/// `pedestrians` shows surprise, stops walking and activates its first child; a copy of the
/// first near-miss caption appears on `UICanvas` at the screen point 2 units above the zone and
/// fades out; the zone's own collider goes off, so it fires once. Other tags ("Bulldozer"
/// included) are ignored.
class StopPedestrians : public Engine::Component {
 public:
  /// World units above the zone whose screen point places the caption.
  static constexpr float kCaptionHeight = 2.0f;

  /// The bystanders; each has an animator, a PedestrianMovement and an inactive first child.
  std::vector<Engine::Ref<Engine::GameObject>> pedestrians;
  /// Caption pictures with opacity groups; only the first is used here.
  std::vector<Engine::Ref<Engine::Image>> nearMissImages;
  /// Parent of the caption copy.
  Engine::Ref<Engine::Canvas> UICanvas;

  void OnTriggerEnter(Engine::Collider& other) override;

  TOL_RECORD(StopPedestrians, pedestrians, nearMissImages, UICanvas)
};
