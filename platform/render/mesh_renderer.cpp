/*
 * Combines a renderer's own colour with its optional shared material into the drawn colour and the
 * glow colour.
 */
#include "platform/render/mesh_renderer.h"

namespace Engine {

Color MeshRenderer::DrawColor() const {
  Color c = color;
  if (sharedMaterial) {
    const Color& m = sharedMaterial->color;
    c = Color{c.r * m.r, c.g * m.g, c.b * m.b, c.a * m.a};
  }
  return c.Clamped();
}

Color MeshRenderer::GlowColor() const {
  const Color drawn = DrawColor();
  // Emission alpha of 0 or less counts as no emission colour, so the glow takes the drawn colour.
  if (!sharedMaterial || sharedMaterial->emissionColor.a <= 0) return drawn;
  const Color& e = sharedMaterial->emissionColor;
  return Color{color.r * e.r, color.g * e.g, color.b * e.b, drawn.a}.Clamped();
}

bool MeshRenderer::Emits() const { return sharedMaterial && sharedMaterial->IsKeywordEnabled(kEmissionKeyword); }

}  // namespace Engine
