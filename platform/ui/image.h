#pragma once
/// UI pictures: a coloured rectangle, optionally showing a picture asset.

#include <string>

#include "platform/ui/graphic.h"

namespace Engine {

/// A picture element. White by default; `sprite` empty shows a plain colour rectangle.
class Image : public Graphic {
 public:
  /// Asset path of the picture shown (tinted by the colour), or empty.
  std::string sprite;

  Image() : Graphic(Color::White()) {}

  void DescribeState(ComponentState& state) const override;
};

/// "RGBA(r, g, b, a)" of a colour with each component rounded to 4 decimals ("RGBA(0.1235, 1, 0, 1)"),
/// as snapshots show colours.
std::string ColorText(const Color& color);

}  // namespace Engine
