#include "platform/ui/image.h"

#include <sstream>

namespace Engine {

std::string ColorText(const Color& color) {
  std::ostringstream out;
  out << color;
  return out.str();
}

void Image::DescribeState(ComponentState& state) const {
  state.Set("color", ColorText(DisplayColor()));
  if (!sprite.empty()) state.Set("sprite", sprite);
}

}  // namespace Engine
