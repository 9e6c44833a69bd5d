#pragma once
// Scene-file registration of the input area's types.

namespace Engine {

class ComponentRegistry;

/// Registers the camera for scene files; called from the program's type list, repeatable.
void RegisterInputTypes(ComponentRegistry& registry);

}  // namespace Engine
