#pragma once
/// UI text labels.

#include <string>

#include "platform/ui/graphic.h"

namespace Engine {

/// A text label element. Black by default. A label on a button passes pointer events to the
/// button (labels are pointer-transparent), so it may keep catching hits.
class Text : public Graphic {
 public:
  /// The text shown.
  std::string text;
  /// Font size in canvas units.
  int fontSize = 14;

  Text() : Graphic(Color::Black()) {}

  void DescribeState(ComponentState& state) const override;
};

}  // namespace Engine
