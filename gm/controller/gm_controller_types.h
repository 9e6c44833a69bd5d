#pragma once
namespace Engine {
class TypeRegistry;
}  // namespace Engine

/// Registers the GM controller's components for scene files (the GM controller); repeatable.
void RegisterGmControllerTypes(Engine::TypeRegistry& registry);
