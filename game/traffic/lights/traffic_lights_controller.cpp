/*
 * Runs one road's light cycle and feeds its vehicle queue from the same frame update. Vehicles
 * pass from the queue to `released_` when the light lets them go and, with recycling on, back to
 * the queue's end once inactive. Start must see the queue in its parked layout, because the slot,
 * spacing and rotation it records there place vehicles from then on. Lamp state is not only
 * display: RedSecondsLeft reads the red lamp to tell red from the yellow after it.
 */
#include "game/traffic/lights/traffic_lights_controller.h"

#include <algorithm>

#include "game/traffic/lights/lamp.h"
#include "game/traffic/self_driving/self_control_vehicle_movement.h"
#include "platform/core/component_state.h"
#include "platform/core/random.h"
#include "platform/core/runtime.h"

namespace Traffic::TrafficLights {

using detail::SetLamp;

namespace {

// Gives null both past the end of the queue and for an entry whose object is gone, so callers need
// one test.
Engine::GameObject* At(const std::vector<Engine::Ref<Engine::GameObject>>& queue, std::size_t i) {
  return i < queue.size() ? queue[i].Get() : nullptr;
}

}  // namespace

void TrafficLightsController::Start() {
  SetLamp(redLights, true);
  SetLamp(yellowLights, false);
  SetLamp(greenLights, false);
  Engine::GameObject* first = At(selfControlVehicles, 0);
  if (!first) return;
  Engine::GameObject* second = At(selfControlVehicles, 1);
  // Points from the second vehicle towards the first: with the first at z 0 and the second at z -5
  // it is +5, so subtracting it from a position gives the place one slot further back.
  vehicleDistance =
      second ? first->GetTransform().Position() - second->GetTransform().Position() : Engine::Vector3::Zero();
  firstVehiclePosition = first->GetTransform().Position();
  queueRotation_ = first->GetTransform().Rotation();
}

void TrafficLightsController::Update() {
  // Recycling comes first so that a returning vehicle is already queued when the queue slides and
  // the light picks its front vehicle.
  if (recycleVehicles) RecycleFinished();
  ReplacePooledVehicles();
  // Red is handled before green, so the frame that ends the yellow after red also runs the first
  // green step and releases a vehicle. The change back to red takes effect in the next frame.
  if (redLightsOn) RedLightsOn();
  if (greenLightsOn) GreenLightsOn();
}

void TrafficLightsController::RedLightsOn() {
  SetLamp(redLights, true);
  vehicleMoved = false;
  redLightsTime += Engine::Time::DeltaTime();
  if (trafficLightsSettings && redLightsTime >= trafficLightsSettings->redLightsWaitingTime()) {
    // The red timer stays past its duration until the yellow ends, so this branch runs in each
    // yellow frame and darkens the lamp that the top of the method has just lit.
    SetLamp(redLights, false);
    if (YellowLightsOn()) {
      redLightsTime = 0;
      redLightsOn = false;
      greenLightsOn = true;
    }
  }
}

bool TrafficLightsController::YellowLightsOn() {
  SetLamp(yellowLights, true);
  yellowLightsTime += Engine::Time::DeltaTime();
  // Reads the settings without a test; both callers check them before calling.
  if (yellowLightsTime >= trafficLightsSettings->yellowLightsWaitingTime()) {
    SetLamp(yellowLights, false);
    yellowLightsTime = 0;
    return true;
  }
  return false;
}

void TrafficLightsController::GreenLightsOn() {
  SetLamp(greenLights, true);
  greenLightsTime += Engine::Time::DeltaTime();
  // With an empty queue the flag stays false, so the release is still pending when a vehicle joins
  // later.
  if (!selfControlVehicles.empty() && !vehicleMoved) {
    ReleaseFront();
    vehicleMoved = true;
    // Counted in green time, which restarts at 0 with each green phase. For a 6 s green, an
    // interval of 2, a stop of 1.5 and no jitter, releases fall at about 0, 2 and 4 s; at 6 s the
    // stop test refuses, since 7.5 is not below 6.
    nextReleaseAt_ = greenLightsTime + releaseInterval;
    if (releaseJitter > 0) nextReleaseAt_ += GetRuntime().GetService<Engine::Random>().Range(0.0f, releaseJitter);
  } else if (releaseInterval > 0 && trafficLightsSettings && greenLightsTime >= nextReleaseAt_ &&
             greenLightsTime + releaseStopSeconds < trafficLightsSettings->greenLightsWaitingTime()) {
    ReleaseFront();
    nextReleaseAt_ = greenLightsTime + releaseInterval;
    if (releaseJitter > 0) nextReleaseAt_ += GetRuntime().GetService<Engine::Random>().Range(0.0f, releaseJitter);
  }
  if (trafficLightsSettings && greenLightsTime >= trafficLightsSettings->greenLightsWaitingTime()) {
    SetLamp(greenLights, false);
    if (YellowLightsOn()) {
      greenLightsTime = 0;
      redLightsOn = true;
      greenLightsOn = false;
    }
  }
}

// The front entry leaves the queue even if its object is gone or has no movement component; such
// an entry is not tracked in `released_` and so cannot be recycled.
void TrafficLightsController::ReleaseFront() {
  if (selfControlVehicles.empty()) return;
  Engine::Ref<Engine::GameObject> front = selfControlVehicles.front();
  selfControlVehicles.erase(selfControlVehicles.begin());
  if (Engine::GameObject* vehicle = front.Get())
    if (auto* movement = vehicle->GetComponent<Vehicles::SelfControlVehicles::SelfControlVehicleMovement>()) {
      movement->SetEnabled(true);
      released_.push_back(front);
    }
}

void TrafficLightsController::RecycleFinished() {
  for (auto it = released_.begin(); it != released_.end();) {
    Engine::GameObject* vehicle = it->Get();
    if (vehicle != nullptr && vehicle->ActiveSelf()) {
      ++it;
      continue;
    }
    if (vehicle != nullptr) {
      Engine::GameObject* last = selfControlVehicles.empty() ? nullptr : selfControlVehicles.back().Get();
      // Placed one spacing behind the last vehicle's present position, even while the queue is
      // sliding: last at z -10 and spacing 5 give z -15. With an empty queue it stands one spacing
      // behind the stop-line slot and slides in from there.
      const Engine::Vector3 behind =
          (last != nullptr ? last->GetTransform().Position() : firstVehiclePosition) - vehicleDistance;
      vehicle->GetTransform().SetPosition(behind);
      vehicle->GetTransform().SetRotation(queueRotation_);
      if (auto* movement = vehicle->GetComponent<Vehicles::SelfControlVehicles::SelfControlVehicleMovement>()) {
        // The route restarts at its first destination, and movement stays disabled until
        // ReleaseFront enables it; otherwise the vehicle would drive off without waiting for
        // green.
        movement->destinationIndex = 0;
        movement->keepMoving(true);
        movement->SetEnabled(false);
      }
      // Activated only after pose and movement are reset, so it does not reappear at the end of
      // its route.
      vehicle->SetActive(true);
      selfControlVehicles.push_back(*it);
    }
    it = released_.erase(it);
  }
}

float TrafficLightsController::RedSecondsLeft() const {
  // `redLightsOn` remains true during the yellow after red, so the dark lamp is what makes the
  // result 0 there.
  if (!redLightsOn || !trafficLightsSettings || !detail::IsLit(redLights)) return 0;
  return std::max(0.0f, trafficLightsSettings->redLightsWaitingTime() - redLightsTime);
}

void TrafficLightsController::ReplacePooledVehicles() {
  Engine::GameObject* front = At(selfControlVehicles, 0);
  if (!front) return;
  Engine::Transform& t = front->GetTransform();
  // The front vehicle alone decides whether the queue slides: once it is within kQueueRest of the
  // slot, the followers stop too.
  if (Engine::Vector3::Distance(t.Position(), firstVehiclePosition) <= kQueueRest) return;
  const float step = kQueueSpeed * Engine::Time::DeltaTime();
  t.SetPosition(Engine::Vector3::MoveTowards(t.Position(), firstVehiclePosition, step));
  for (std::size_t i = 0; i + 1 < selfControlVehicles.size(); ++i) {
    Engine::GameObject* ahead = At(selfControlVehicles, i);
    Engine::GameObject* follower = At(selfControlVehicles, i + 1);
    if (!ahead || !follower) continue;
    Engine::Transform& f = follower->GetTransform();
    f.SetPosition(Engine::Vector3::MoveTowards(f.Position(), ahead->GetTransform().Position() + vehicleDistance, step));
  }
}

void TrafficLightsController::DescribeState(Engine::ComponentState& state) const {
  state.Set("red", detail::IsLit(redLights));
  state.Set("yellow", detail::IsLit(yellowLights));
  state.Set("green", detail::IsLit(greenLights));
  state.Set("queued", static_cast<int>(selfControlVehicles.size()));
}

}  // namespace Traffic::TrafficLights
