#include "platform/ui/image.h"

#include <cmath>
#include <sstream>

namespace Engine {

namespace {
/// 10^4: colour components are shown with at most 4 decimals.
constexpr double kColorTextScale = 10000.0;
}  // namespace

std::string ColorText(const Color& color) {
  // Rounded like every other number of a snapshot, so float noise never reaches the text.
  auto component = [](float value) {
    if (!std::isfinite(value)) return std::string("0");
    double rounded = std::round(static_cast<double>(value) * kColorTextScale) / kColorTextScale;
    if (rounded == 0.0) rounded = 0.0;  // no "-0"
    std::ostringstream out;
    out << rounded;
    return out.str();
  };
  return "RGBA(" + component(color.r) + ", " + component(color.g) + ", " + component(color.b) + ", " +
         component(color.a) + ")";
}

void Image::DescribeState(ComponentState& state) const {
  state.Set("color", ColorText(DisplayColor()));
  if (!sprite.empty()) state.Set("sprite", sprite);
}

}  // namespace Engine
