/*
 * Reduces the polled lights and crossings to one flag per frame and paints it on the lamp and
 * label. Go() and the state report return the flag of the last Update, so it is false before the
 * first one.
 */
#include "game/traffic/lights/player_lane_signal.h"

#include "game/traffic/lights/lamp.h"
#include "platform/core/component_state.h"

namespace Traffic {

bool PlayerLaneSignal::Safe() const {
  for (const auto& entry : roadLights) {
    const TrafficLights::TrafficLightsController* light = entry.Get();
    if (light == nullptr) continue;
    // Exactly clearSeconds left is already too little: with 3 needed, 3.0 gives WAIT and 3.1
    // passes.
    if (!detail::IsLit(light->redLights) || light->RedSecondsLeft() <= clearSeconds) return false;
  }
  for (const auto& entry : crossings) {
    const Pedestrians::PedestrianPoolController* crossing = entry.Get();
    if (crossing == nullptr) continue;
    if (crossing->greenLightsOn || crossing->AnyoneWalking()) return false;
    if (crossing->roadLights.Get() == nullptr && crossing->RedSecondsLeft() <= clearSeconds) return false;
  }
  return true;
}

void PlayerLaneSignal::Update() {
  go_ = Safe();
  if (Engine::Image* image = lamp.Get()) image->color = go_ ? kGoColor : kWaitColor;
  if (Engine::Text* text = label.Get()) text->text = go_ ? kGoText : kWaitText;
}

void PlayerLaneSignal::DescribeState(Engine::ComponentState& state) const { state.Set("go", go_); }

}  // namespace Traffic
