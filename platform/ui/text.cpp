/*
 * Reports a label's string and displayed colour as component state.
 */
#include "platform/ui/text.h"

#include "platform/ui/image.h"

namespace Engine {

void Text::DescribeState(ComponentState& state) const {
  state.Set("text", text);
  state.Set("color", ColorText(DisplayColor()));
}

}  // namespace Engine
