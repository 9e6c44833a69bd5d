/*
 * Alternates a crossing between a red and a green phase and releases waiting pedestrians from the
 * front of a queue. Start fills the queue from the child objects; Update then runs the handler of
 * the active phase, which adds up its own timer and, once the duration is reached, hands over
 * through the redLightsOn and greenLightsOn flags. A released pedestrian leaves the queue, so a
 * lost level stops just those not yet sent.
 */
#include "game/traffic/pedestrian_pool_controller.h"

#include "game/level/level_controller.h"
#include "game/traffic/lamp.h"
#include "game/traffic/pedestrian_movement.h"
#include "platform/animation/animator.h"
#include "platform/core/component_state.h"
#include "platform/core/runtime.h"

namespace Pedestrians {

using Traffic::detail::SetLamp;

void PedestrianPoolController::Start() {
  SetLamp(redLights, true);
  SetLamp(greenLights, false);
  for (Engine::Transform* child : GetTransform().Children()) pedestrians.emplace_back(&child->GetGameObject());
  if (LevelController* presenter = LevelController::Instance())
    presenter->LevelFailed.Add(this, &PedestrianPoolController::StopPedestrians);
}

void PedestrianPoolController::Update() {
  // Red is tested first, so when it ends the green handler already runs in the same frame; a green
  // phase that ends leaves red to start in the next frame.
  if (redLightsOn) RedLightsOn();
  if (greenLightsOn) GreenLightsOn();
}

void PedestrianPoolController::RedLightsOn() {
  SetLamp(redLights, true);
  pedestrianMoved = false;
  redLightsTime += Engine::Time::DeltaTime();
  // Without settings the phase does not end. The timer restarts from zero, so time beyond the
  // limit is dropped: a 3 second phase that ends at 3.01 does not shorten the next one.
  if (trafficLightsSettings && redLightsTime >= trafficLightsSettings->redLightsWaitingTime()) {
    SetLamp(redLights, false);
    redLightsTime = 0;
    redLightsOn = false;
    greenLightsOn = true;
  }
}

void PedestrianPoolController::GreenLightsOn() {
  SetLamp(greenLights, true);
  greenLightsTime += Engine::Time::DeltaTime();
  if (!pedestrians.empty() && !pedestrianMoved) {
    // The reference is copied out before the erase, which would otherwise destroy the entry being
    // read. An entry whose object is gone is still removed and uses up this green phase.
    Engine::Ref<Engine::GameObject> next = pedestrians.front();
    pedestrians.erase(pedestrians.begin());
    if (Engine::GameObject* pedestrian = next.Get()) {
      if (auto* movement = pedestrian->GetComponent<PedestrianMovement>()) movement->SetEnabled(true);
      if (auto* animator = pedestrian->GetComponent<Engine::Animator>()) animator->SetBool(kWalkParameter, true);
    }
    pedestrianMoved = true;
  }
  if (trafficLightsSettings && greenLightsTime >= trafficLightsSettings->greenLightsWaitingTime()) {
    SetLamp(greenLights, false);
    greenLightsTime = 0;
    redLightsOn = true;
    greenLightsOn = false;
  }
}

void PedestrianPoolController::StopPedestrians() {
  // Walk is cleared along with setting the other two parameters, and the movement is disabled so
  // that the body stops together with its animation.
  for (const auto& entry : pedestrians) {
    Engine::GameObject* pedestrian = entry.Get();
    if (!pedestrian) continue;
    if (auto* animator = pedestrian->GetComponent<Engine::Animator>()) {
      animator->SetBool(kWalkParameter, false);
      animator->SetBool(kIdleParameter, true);
      animator->SetBool(kSurpriseParameter, true);
    }
    if (auto* movement = pedestrian->GetComponent<PedestrianMovement>()) movement->SetEnabled(false);
  }
}

void PedestrianPoolController::DescribeState(Engine::ComponentState& state) const {
  state.Set("red", Traffic::detail::IsLit(redLights));
  state.Set("green", Traffic::detail::IsLit(greenLights));
  state.Set("waiting", static_cast<int>(pedestrians.size()));
}

}  // namespace Pedestrians
