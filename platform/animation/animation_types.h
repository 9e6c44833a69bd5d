#pragma once
// Scene-file registration of the animation area's types.

namespace Engine {

class TypeRegistry;

/// Registers the animation components, their enums and the animator and material asset kinds for scene files; called
/// from the program's type list, repeatable.
void RegisterAnimationTypes(TypeRegistry& registry);

}  // namespace Engine
