#pragma once
// Scene-file registration of the engine demo's component.

namespace Engine {
class TypeRegistry;
}  // namespace Engine

namespace TolGame {

/// Registers DemoController for scene files; called from the type list, repeatable.
void RegisterDemoTypes(Engine::TypeRegistry& registry);

}  // namespace TolGame
