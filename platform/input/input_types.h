#pragma once
// Scene-file registration of the input area's types.

namespace Engine {

class TypeRegistry;

/// Registers the camera for scene files; called from the program's type list, repeatable.
void RegisterInputTypes(TypeRegistry& registry);

}  // namespace Engine
