// Scene-file registrations of the render components.

#include "platform/render/render_types.h"

#include "platform/render/mesh_renderer.h"
#include "platform/serial/component_registry.h"

namespace Engine {

// Takes effect only through the registry passed in, and a second run with the same registry adds
// nothing new.
void RegisterRenderTypes(TypeRegistry& registry) {
  TOL_REGISTER_ENUM(registry, Engine::PrimitiveMesh, Box, Sphere, Cylinder, Capsule, Plane, Quad);
  // sharedMaterial is written out as a Field, its name beside a member pointer taken through
  // Renderer, while the other members go through TOL_FIELD.
  TOL_REGISTER_COMPONENT_WITH(registry, Engine::MeshRenderer, TOL_FIELD(Engine::MeshRenderer, mesh),
                              TOL_FIELD(Engine::MeshRenderer, color), TOL_FIELD(Engine::MeshRenderer, picture),
                              ::Engine::Field{"sharedMaterial", &Engine::Renderer::sharedMaterial});
}

}  // namespace Engine
