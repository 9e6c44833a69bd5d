#pragma once
namespace Engine {
class TypeRegistry;
}  // namespace Engine

/// Registers the GM core's components for scene files (the GM controller); repeatable.
void RegisterGmCoreTypes(Engine::TypeRegistry& registry);
