#pragma once
// Scene-file registration of the traffic area's types.

namespace Engine {
class TypeRegistry;
}  // namespace Engine

/// Registers the traffic components and settings assets for scene files; called from the
/// program's type list, repeatable.
void RegisterTrafficTypes(Engine::TypeRegistry& registry);
