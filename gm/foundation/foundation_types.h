#pragma once
// Scene-file registration of the GM foundation's components.

namespace Engine {
class TypeRegistry;
}  // namespace Engine

/// Registers the foundation's scene components (the keyed-routine sample TolmarCoroutineDemo);
/// called from the program's type list, repeatable.
void RegisterGmFoundationTypes(Engine::TypeRegistry& registry);
