#pragma once
/// The canvas: root of a UI tree, laid over the whole screen in pixels (origin bottom left).

#include <cstdint>

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/ui/pointer_event_data.h"

namespace Engine {

/// Root of UI elements. A root canvas (one with no canvas above it) keeps its object at the world
/// origin with a uniform scale of ScaleFactor(), so world positions below it are screen pixels and
/// local positions are canvas units. It follows screen resolution changes at once. A canvas under
/// another canvas is an ordinary part of its root's tree. Keep root canvases on root objects.
class Canvas : public Component, public PointerTransparent {
 public:
  /// Fixed scale from canvas units to pixels, used when no reference resolution is set (> 0).
  float scaleFactor = 1.0f;
  /// Design resolution in canvas units; when both are > 0 the scale follows the screen:
  /// 2^lerp(log2(width ratio), log2(height ratio), matchWidthOrHeight).
  Vector2 referenceResolution{0.0f, 0.0f};
  /// 0 matches the width, 1 the height (between: a mix).
  float matchWidthOrHeight = 0.0f;
  /// Canvases with a higher order lie on top; equal orders stack in the order enabled.
  int sortingOrder = 0;

  /// Scale from canvas units to pixels in effect now.
  float ScaleFactor() const;
  /// Size of the screen in canvas units.
  Vector2 Size() const;
  /// No canvas on any ancestor.
  bool IsRootCanvas() const;
  /// Re-applies the screen size and scale to the canvas object (done on enable, on resolution
  /// changes and before each pointer dispatch).
  void Refresh();

  void OnEnable() override;
  void OnDisable() override;
  /// Screen resolution handler.
  void OnResolutionChanged(int width, int height);

 private:
  friend class PointerDispatcher;
  std::uint64_t enableSerial_ = 0;
};

}  // namespace Engine
