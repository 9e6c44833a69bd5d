/*
 * Reacts to a car entering the zone by halting and startling the listed bystanders, showing a
 * fading caption, and then switching off the zone's collider.
 */
#include "game/traffic/pedestrians/stop_pedestrians.h"

#include "game/traffic/near_miss/near_miss_caption.h"
#include "game/traffic/pedestrians/pedestrian_movement.h"
#include "game/traffic/pedestrians/pedestrian_pool_controller.h"
#include "game/traffic/road/road_tags.h"
#include "platform/animation/animator.h"
#include "platform/core/runtime.h"
#include "platform/physics/collider.h"

void StopPedestrians::OnTriggerEnter(Engine::Collider& other) {
  // Returning here leaves the collider on, so the zone still waits for its first car.
  if (!other.GetGameObject().CompareTag(Traffic::kCarTag)) return;
  for (const auto& entry : pedestrians) {
    Engine::GameObject* bystander = entry.Get();
    if (!bystander) continue;
    if (auto* animator = bystander->GetComponent<Engine::Animator>())
      animator->SetBool(Pedestrians::kSurpriseParameter, true);
    if (auto* movement = bystander->GetComponent<Pedestrians::PedestrianMovement>()) movement->SetEnabled(false);
    if (Engine::Transform* first = bystander->GetTransform().GetChild(0)) first->GetGameObject().SetActive(true);
  }
  Engine::Vector3 screen;
  // The checks run left to right: front() is reached only with a nonempty list, and the caption is
  // spawned only if the screen point call succeeds.
  if (!nearMissImages.empty() &&
      Traffic::detail::ScreenPointOf(GetTransform().Position() + Engine::Vector3::Up() * kCaptionHeight, screen))
    if (Engine::GameObject* copy =
            Traffic::detail::SpawnCaption(GetRuntime(), nearMissImages.front(), UICanvas, screen))
      StartRoutine(Traffic::detail::FadeOut(Engine::Ref<Engine::GameObject>(copy)));
  if (auto* collider = GetComponent<Engine::Collider>()) collider->SetEnabled(false);
}
