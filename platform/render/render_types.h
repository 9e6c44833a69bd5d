#pragma once
// Scene-file registration of the render area's types.

namespace Engine {

class TypeRegistry;

/// Registers the mesh renderer and its mesh enum for scene files; called from the program's type
/// list, repeatable.
void RegisterRenderTypes(TypeRegistry& registry);

}  // namespace Engine
