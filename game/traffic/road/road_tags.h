#pragma once
/// The tags by which road users recognise each other, and the lamp glow keyword.

#include "platform/core/game_object.h"

namespace Traffic {

/// Tag of cars (self-driving and steered).
inline constexpr const char* kCarTag = "Car";
/// Tag of the bulldozer.
inline constexpr const char* kBulldozerTag = "Bulldozer";
/// Tag of pedestrians.
inline constexpr const char* kPedestrianTag = "Pedestrian";
/// True for an object tagged as a road user: a car, the bulldozer or a pedestrian (what a
/// vehicle's accident or a near miss is about).
inline bool IsRoadUser(const Engine::GameObject& object) {
  return object.CompareTag(kCarTag) || object.CompareTag(kBulldozerTag) || object.CompareTag(kPedestrianTag);
}
/// True for an object tagged as a vehicle: a car or the bulldozer (what runs a pedestrian over).
inline bool IsVehicle(const Engine::GameObject& object) {
  return object.CompareTag(kCarTag) || object.CompareTag(kBulldozerTag);
}

/// Shader keyword that lights a lamp material (enabled: lit, disabled: dark).
inline constexpr const char* kEmissionKeyword = "_EMISSION";

}  // namespace Traffic
