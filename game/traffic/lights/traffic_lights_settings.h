#pragma once
/// Phase durations of a traffic light (a settings asset shared by lights and crossings).

#include "platform/serial/record_fields.h"

namespace Traffic::TrafficLights {

/// Seconds of scaled time of each light phase. Vehicle lights use all three; pedestrian
/// crossings only the red and green durations.
class TrafficLightsSettings {
 public:
  TrafficLightsSettings() = default;
  /// Settings with the given red, yellow and green durations in seconds.
  TrafficLightsSettings(float red, float yellow, float green)
      : _redLightsWaitingTime(red), _yellowLightsWaitingTime(yellow), _greenLightsWaitingTime(green) {}

  /// Duration of a red phase, seconds (typical 3 to 6).
  float redLightsWaitingTime() const { return _redLightsWaitingTime; }
  /// Duration of each yellow phase (after red and after green), seconds (typical 1).
  float yellowLightsWaitingTime() const { return _yellowLightsWaitingTime; }
  /// Duration of a green phase, seconds (typical 3 to 6).
  float greenLightsWaitingTime() const { return _greenLightsWaitingTime; }

  TOL_RECORD(TrafficLightsSettings, _redLightsWaitingTime, _yellowLightsWaitingTime, _greenLightsWaitingTime)

 private:
  float _redLightsWaitingTime = 0;
  float _yellowLightsWaitingTime = 0;
  float _greenLightsWaitingTime = 0;
};

}  // namespace Traffic::TrafficLights
