#pragma once
// Scene-file registration of the engine demo's component.

namespace Engine {
class ComponentRegistry;
}  // namespace Engine

namespace TolGame {

/// Registers DemoController for scene files; called from the type list, repeatable.
void RegisterDemoTypes(Engine::ComponentRegistry& registry);

}  // namespace TolGame
