/*
 * Keeps a count of colliders per road user: entering raises it, leaving lowers it, and the exit
 * that brings it to zero shows the caption. Users are matched by object, so several colliders on
 * one object share an entry.
 */
#include "game/traffic/near_miss/near_miss_controller.h"

#include "game/traffic/near_miss/near_miss_caption.h"
#include "game/traffic/road/road_tags.h"
#include "platform/core/random.h"
#include "platform/core/runtime.h"
#include "platform/physics/collider.h"

namespace Vehicles::PlayerControlledVehicles {

using Traffic::IsRoadUser;

void NearMissController::OnTriggerEnter(Engine::Collider& other) {
  Engine::GameObject& road = other.GetGameObject();
  if (!IsRoadUser(road)) return;
  for (auto& [user, count] : inside_)
    if (user.Get() == &road) {
      ++count;
      return;
    }
  inside_.emplace_back(Engine::Ref<Engine::GameObject>(&road), 1);
}

void NearMissController::OnTriggerExit(Engine::Collider& other) {
  Engine::GameObject& road = other.GetGameObject();
  if (!IsRoadUser(road)) return;
  // Forget road users that no longer exist, then count this collider out.
  std::erase_if(inside_, [](const auto& entry) { return !entry.first.Get(); });
  for (auto it = inside_.begin(); it != inside_.end(); ++it)
    if (it->first.Get() == &road) {
      // A pedestrian with two colliders inside goes from 2 to 1 on the first exit and stops here;
      // the second exit reaches 0 and drops the entry.
      if (--it->second > 0) return;
      inside_.erase(it);
      break;
    }
  ShowCaption();
}

void NearMissController::ShowCaption() {
  if (nearMissImages.empty()) return;
  Engine::Vector3 screen;
  if (!Traffic::detail::ScreenPointOf(GetTransform().Position(), screen)) return;
  // The number is used directly as an index, so the empty list has to be ruled out beforehand. It
  // is drawn only once a screen point exists.
  const int chosen = GetRuntime().GetService<Engine::Random>().Range(0, static_cast<int>(nearMissImages.size()));
  if (Engine::GameObject* copy = Traffic::detail::SpawnCaption(
          GetRuntime(), nearMissImages[static_cast<std::size_t>(chosen)], UICanvas, screen))
    StartRoutine(Traffic::detail::FadeOut(Engine::Ref<Engine::GameObject>(copy)));
}

}  // namespace Vehicles::PlayerControlledVehicles
