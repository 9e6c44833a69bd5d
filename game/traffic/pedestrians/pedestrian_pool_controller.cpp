/*
 * Switches a crossing's lamps between red and green and moves its pedestrians from a waiting queue
 * to a walking list and, with recycling, back again. Each frame first returns finished walkers,
 * then either mirrors the road's light or runs the crossing's own timers. Both modes share the
 * phase flags and release pedestrians through SendNext, at most one per green phase. Start has to
 * run first, because it fills the queue and records the places that recycling restores.
 */
#include "game/traffic/pedestrians/pedestrian_pool_controller.h"

#include <algorithm>
#include "game/level/level_controller.h"
#include "game/traffic/lights/lamp.h"
#include "game/traffic/pedestrians/pedestrian_movement.h"
#include "platform/animation/animator.h"

#include "platform/core/component_state.h"
#include "platform/core/random.h"
#include "platform/core/runtime.h"

namespace Pedestrians {

using Traffic::detail::SetLamp;

void PedestrianPoolController::Start() {
  SetLamp(redLights, true);
  SetLamp(greenLights, false);
  for (Engine::Transform* child : GetTransform().Children()) {
    pedestrians.emplace_back(&child->GetGameObject());
    starts_.push_back({pedestrians.back(), child->LocalPosition(), child->LocalRotation()});
  }
  DrawExtraRed();
  if (LevelController* presenter = LevelController::Instance())
    presenter->LevelFailed.Add(this, &PedestrianPoolController::StopPedestrians);
}

void PedestrianPoolController::Update() {
  // Recycling runs before the lights, so a pedestrian put back in the queue can be sent in this
  // same frame.
  if (recyclePedestrians) RecycleFinished();
  if (const auto* road = roadLights.Get()) {
    FollowRoad(*road);
    return;
  }
  if (redLightsOn) RedLightsOn();
  // RedLightsOn may just have set greenLightsOn, so green begins, and a pedestrian leaves, in the
  // very frame in which red ends.
  if (greenLightsOn) GreenLightsOn();
}

void PedestrianPoolController::FollowRoad(const Traffic::TrafficLights::TrafficLightsController& road) {
  const bool roadRed = Traffic::detail::IsLit(road.redLights);
  // The first red frame already counts its own duration. With walkSeconds 3 and frames of 0.5 s,
  // the sixth frame reaches 3.0 and still walks, while the seventh at 3.5 does not; the small
  // tolerance below absorbs rounding in the sum.
  roadRedTime_ = roadRed ? roadRedTime_ + Engine::Time::DeltaTime() : 0.0f;
  const bool walk = roadRed && (walkSeconds <= 0 || roadRedTime_ <= walkSeconds + 1e-6f);
  if (walk != greenLightsOn) {
    greenLightsOn = walk;
    redLightsOn = !walk;
    pedestrianMoved = false;
  }
  SetLamp(redLights, !walk);
  SetLamp(greenLights, walk);
  if (walk) SendNext();
}

void PedestrianPoolController::DrawExtraRed() {
  extraRed_ =
      randomExtraRedSeconds > 0 ? GetRuntime().GetService<Engine::Random>().Range(0.0f, randomExtraRedSeconds) : 0.0f;
}

float PedestrianPoolController::RedSecondsLeft() const {
  if (!redLightsOn) return 0;
  if (roadLights.Get() != nullptr) return 0;  // follows the road: no timer of its own
  if (!trafficLightsSettings) return 0;
  // A red of 5 s with 1.2 s extra has 4.2 s left once 2 s have passed.
  return std::max(0.0f, trafficLightsSettings->redLightsWaitingTime() + extraRed_ - redLightsTime);
}

bool PedestrianPoolController::AnyoneWalking() const {
  for (const auto& entry : walking_) {
    const Engine::GameObject* pedestrian = entry.Get();
    // Without recycling, finished pedestrians stay in walking_ as inactive objects, so they must
    // be skipped here.
    if (pedestrian == nullptr || !pedestrian->ActiveSelf()) continue;
    const auto* movement = pedestrian->GetComponent<PedestrianMovement>();
    if (movement != nullptr && movement->IsEnabled()) return true;
  }
  return false;
}

void PedestrianPoolController::RedLightsOn() {
  SetLamp(redLights, true);
  pedestrianMoved = false;
  redLightsTime += Engine::Time::DeltaTime();
  if (trafficLightsSettings && redLightsTime >= trafficLightsSettings->redLightsWaitingTime() + extraRed_) {
    SetLamp(redLights, false);
    redLightsTime = 0;
    redLightsOn = false;
    greenLightsOn = true;
  }
}

void PedestrianPoolController::GreenLightsOn() {
  SetLamp(greenLights, true);
  greenLightsTime += Engine::Time::DeltaTime();
  SendNext();
  if (trafficLightsSettings && greenLightsTime >= trafficLightsSettings->greenLightsWaitingTime()) {
    SetLamp(greenLights, false);
    greenLightsTime = 0;
    redLightsOn = true;
    greenLightsOn = false;
    // Drawing once as green ends keeps the extra time fixed for the whole coming red, so
    // RedSecondsLeft counts down without jumps.
    DrawExtraRed();
  }
}

void PedestrianPoolController::SendNext() {
  // An empty queue returns before pedestrianMoved is set, so a pedestrian recycled later in the
  // same green can still be sent.
  if (pedestrians.empty() || pedestrianMoved) return;
  Engine::Ref<Engine::GameObject> next = pedestrians.front();
  pedestrians.erase(pedestrians.begin());
  if (Engine::GameObject* pedestrian = next.Get()) {
    if (auto* movement = pedestrian->GetComponent<PedestrianMovement>()) movement->SetEnabled(true);
    if (auto* animator = pedestrian->GetComponent<Engine::Animator>()) animator->SetBool(kWalkParameter, true);
    walking_.push_back(next);
  }
  pedestrianMoved = true;
}

void PedestrianPoolController::RecycleFinished() {
  for (auto it = walking_.begin(); it != walking_.end();) {
    Engine::GameObject* pedestrian = it->Get();
    // Active entries stay listed, whether still walking or halted on the way; only deactivated or
    // vanished ones go on to be removed.
    if (pedestrian != nullptr && pedestrian->ActiveSelf()) {
      ++it;
      continue;
    }
    for (const Walker& start : starts_) {
      if (pedestrian == nullptr || start.pedestrian.Get() != pedestrian) continue;
      pedestrian->GetTransform().SetLocalPosition(start.position);
      pedestrian->GetTransform().SetLocalRotation(start.rotation);
      if (auto* movement = pedestrian->GetComponent<PedestrianMovement>()) {
        movement->destinationIndex = 0;
        movement->lookAtDestination = true;
        // The route is reset and the movement switched off before the object is activated again;
        // otherwise it would set off without waiting for SendNext.
        movement->SetEnabled(false);
      }
      if (auto* animator = pedestrian->GetComponent<Engine::Animator>()) animator->SetBool(kWalkParameter, false);
      pedestrian->SetActive(true);
      pedestrians.push_back(*it);
    }
    // erase returns the following entry, so the iterator is advanced by hand only for entries that
    // are kept.
    it = walking_.erase(it);
  }
}

void PedestrianPoolController::StopPedestrians() {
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
