// Scene-file registrations of the render components.

#include "platform/render/mesh_renderer.h"
#include "platform/serial/component_registry.h"

TOL_ENUM(Engine::PrimitiveMesh, Box, Sphere, Cylinder, Capsule, Plane, Quad);

// sharedMaterial is inherited from Renderer, so its entry is written out by hand with the base
// class's member pointer.
TOL_COMPONENT_WITH(Engine::MeshRenderer, TOL_FIELD(Engine::MeshRenderer, mesh),
                   TOL_FIELD(Engine::MeshRenderer, color),
                   ::Engine::Field{"sharedMaterial", &Engine::Renderer::sharedMaterial});
