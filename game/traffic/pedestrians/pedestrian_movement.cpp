/*
 * Takes one step toward the current waypoint each frame and then tests for arrival, which either
 * selects the next waypoint and requests a new turn or deactivates the object.
 */
#include "game/traffic/pedestrians/pedestrian_movement.h"

#include "platform/core/component_state.h"
#include "platform/core/runtime.h"

namespace Pedestrians {

void PedestrianMovement::Update() { GoToDestination(); }

void PedestrianMovement::GoToDestination() {
  if (destinationIndex < 0 || destinationIndex >= static_cast<int>(destinations.size())) return;
  Engine::GameObject* marker = destinations[static_cast<std::size_t>(destinationIndex)].Get();
  if (!marker) return;
  Engine::Transform& t = GetTransform();
  const Engine::Vector3 target = marker->GetTransform().Position();
  if (lookAtDestination) {
    // Aiming at the walker's own height keeps the body from tilting toward a higher or lower
    // marker.
    t.LookAt(Engine::Vector3{target.x, t.Position().y, target.z});
    lookAtDestination = false;
  }
  const float speed = pedestrianSettings ? pedestrianSettings->pedestrianSpeed() : 0.0f;
  // MoveTowards doesn't overshoot, so the last step lands on the marker and the arrival test can
  // succeed: at speed 1.5 and a 0.02 s frame the step is 0.03.
  t.SetPosition(Engine::Vector3::MoveTowards(t.Position(), target, speed * Engine::Time::DeltaTime()));
  ChangeDestination(target);
}

void PedestrianMovement::ChangeDestination(const Engine::Vector3& target) {
  const Engine::Vector3 p = GetTransform().Position();
  if (!Engine::Mathf::Approximately(p.x, target.x) || !Engine::Mathf::Approximately(p.z, target.z)) return;
  if (destinationIndex < static_cast<int>(destinations.size()) - 1) {
    lookAtDestination = true;
    ++destinationIndex;
  } else {
    GetGameObject().SetActive(false);
  }
}

void PedestrianMovement::DescribeState(Engine::ComponentState& state) const {
  state.Set("destinationIndex", destinationIndex);
}

}  // namespace Pedestrians
