#pragma once
/// Easing curves of tweens: progress 0..1 in, eased progress out (0 at 0, 1 at 1; the Back
/// curves leave 0..1 on the way, which is their overshoot).

#include <optional>
#include <string_view>

namespace Engine {

/// Named easing curves. OutQuad is the default of every tween.
enum class Ease {
  Linear,
  InSine,
  OutSine,
  InOutSine,
  InQuad,
  OutQuad,
  InOutQuad,
  InCubic,
  OutCubic,
  InOutCubic,
  InBack,
  OutBack,
  InOutBack,
  InBounce,
  OutBounce,
  InOutBounce,
};

/// The curve a tween uses when none is named.
inline constexpr Ease kDefaultEase = Ease::OutQuad;
/// Overshoot of the Back curves (about 10 % past the end value for OutBack).
inline constexpr float kBackOvershoot = 1.70158f;

/// Eased progress for `t` (clamped to 0..1). Exactly 0 at t = 0 and exactly 1 at t = 1.
float EaseValue(Ease ease, float t);
/// The curve's name as scene files spell it ("OutBack").
std::string_view EaseName(Ease ease);
/// The curve named `name` (exact spelling), or nothing.
std::optional<Ease> ParseEase(std::string_view name);

}  // namespace Engine
