/*
 * Maps linear progress to eased progress and converts curves to and from their names. EaseValue
 * settles the ends and NaN first, so the formulas behind it only see t strictly between 0 and 1.
 * The bounce curves are all built from OutBounce by mirroring and halving, and both name functions
 * read the one table kNames.
 */
#include "platform/animation/ease.h"

#include <array>
#include <cmath>
#include <utility>

namespace Engine {
namespace {

constexpr float kHalfPi = 1.57079632679489662f;
constexpr float kPi = 3.14159265358979324f;

float OutBounce(float t) {
  // Four parabolic arcs of shrinking height; 7.5625 = 1 / (1 / 2.75)^2.
  constexpr float n = 7.5625f;
  constexpr float d = 2.75f;
  // The arcs meet at height 1: at t = 1 / 2.75 the first gives 7.5625 / 7.5625 = 1, and the second
  // starts at 0.25 + 0.75 = 1.
  if (t < 1.0f / d) return n * t * t;
  if (t < 2.0f / d) {
    t -= 1.5f / d;
    return n * t * t + 0.75f;
  }
  if (t < 2.5f / d) {
    t -= 2.25f / d;
    return n * t * t + 0.9375f;
  }
  t -= 2.625f / d;
  return n * t * t + 0.984375f;
}

// A new curve needs a row here as well as a case in EaseValue; without the row EaseName answers
// "Linear" for it and ParseEase cannot find it.
constexpr std::array<std::pair<Ease, std::string_view>, 16> kNames{{
    {Ease::Linear, "Linear"},
    {Ease::InSine, "InSine"},
    {Ease::OutSine, "OutSine"},
    {Ease::InOutSine, "InOutSine"},
    {Ease::InQuad, "InQuad"},
    {Ease::OutQuad, "OutQuad"},
    {Ease::InOutQuad, "InOutQuad"},
    {Ease::InCubic, "InCubic"},
    {Ease::OutCubic, "OutCubic"},
    {Ease::InOutCubic, "InOutCubic"},
    {Ease::InBack, "InBack"},
    {Ease::OutBack, "OutBack"},
    {Ease::InOutBack, "InOutBack"},
    {Ease::InBounce, "InBounce"},
    {Ease::OutBounce, "OutBounce"},
    {Ease::InOutBounce, "InOutBounce"},
}};

}  // namespace

float EaseValue(Ease ease, float t) {
  if (!(t > 0.0f)) return 0.0f;  // also catches NaN
  // Returning the ends as constants keeps them exact, whatever rounding sin, cos or the
  // polynomials bring.
  if (t >= 1.0f) return 1.0f;
  constexpr float s = kBackOvershoot;
  switch (ease) {
    case Ease::Linear:
      return t;
    case Ease::InSine:
      return 1.0f - std::cos(t * kHalfPi);
    case Ease::OutSine:
      return std::sin(t * kHalfPi);
    case Ease::InOutSine:
      return -0.5f * (std::cos(kPi * t) - 1.0f);
    case Ease::InQuad:
      return t * t;
    case Ease::OutQuad:
      return -t * (t - 2.0f);
    case Ease::InOutQuad:
      // Both halves give 0.5 at t = 0.5, so the curve has no jump where the formula changes.
      if (t < 0.5f) return 2.0f * t * t;
      return -1.0f + (4.0f - 2.0f * t) * t;
    case Ease::InCubic:
      return t * t * t;
    case Ease::OutCubic: {
      const float u = t - 1.0f;
      return u * u * u + 1.0f;
    }
    case Ease::InOutCubic:
      if (t < 0.5f) return 4.0f * t * t * t;
      {
        const float u = 2.0f * t - 2.0f;
        return 0.5f * u * u * u + 1.0f;
      }
    case Ease::InBack:
      // Dips below 0 first: at t = 0.5 it gives 0.25 * (1.35079 - 1.70158), about -0.088.
      return t * t * ((s + 1.0f) * t - s);
    case Ease::OutBack: {
      const float u = t - 1.0f;
      return u * u * ((s + 1.0f) * u + s) + 1.0f;
    }
    case Ease::InOutBack: {
      // Each half covers only half the range, so the overshoot is enlarged to stay visible; at t =
      // 0.25 the result is about -0.1.
      const float s2 = s * 1.525f;
      float u = 2.0f * t;
      if (u < 1.0f) return 0.5f * (u * u * ((s2 + 1.0f) * u - s2));
      u -= 2.0f;
      return 0.5f * (u * u * ((s2 + 1.0f) * u + s2) + 2.0f);
    }
    case Ease::InBounce:
      // OutBounce run backwards and upside down, so the small bounces come first.
      return 1.0f - OutBounce(1.0f - t);
    case Ease::OutBounce:
      return OutBounce(t);
    case Ease::InOutBounce:
      if (t < 0.5f) return 0.5f * (1.0f - OutBounce(1.0f - 2.0f * t));
      return 0.5f * OutBounce(2.0f * t - 1.0f) + 0.5f;
  }
  return t;
}

std::string_view EaseName(Ease ease) {
  for (const auto& [value, name] : kNames)
    if (value == ease) return name;
  return "Linear";
}

std::optional<Ease> ParseEase(std::string_view name) {
  for (const auto& [value, text] : kNames)
    if (text == name) return value;
  return std::nullopt;
}

}  // namespace Engine
