#pragma once
// Scene-file registration of the level flow's components.

namespace Engine {
class TypeRegistry;
}  // namespace Engine

/// Registers LevelManager and LevelController for scene files; called from the program's type
/// list, repeatable.
void RegisterLevelTypes(Engine::TypeRegistry& registry);
