#pragma once
// Scene-file registration of the physics area's types.

namespace Engine {

class TypeRegistry;

/// Registers the rigid body, the colliders and the ball joint for scene files; called from the program's type list,
/// repeatable.
void RegisterPhysicsTypes(TypeRegistry& registry);

}  // namespace Engine
