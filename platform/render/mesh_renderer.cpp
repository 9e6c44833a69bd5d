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

bool MeshRenderer::Emits() const { return sharedMaterial && sharedMaterial->IsKeywordEnabled(kEmissionKeyword); }

}  // namespace Engine
