#pragma once
/// The tags by which road users recognise each other, and the lamp glow keyword.

namespace Traffic {

/// Tag of cars (self-driving and steered).
inline constexpr const char* kCarTag = "Car";
/// Tag of the bulldozer.
inline constexpr const char* kBulldozerTag = "Bulldozer";
/// Tag of pedestrians.
inline constexpr const char* kPedestrianTag = "Pedestrian";
/// Shader keyword that lights a lamp material (enabled: lit, disabled: dark).
inline constexpr const char* kEmissionKeyword = "_EMISSION";

}  // namespace Traffic
