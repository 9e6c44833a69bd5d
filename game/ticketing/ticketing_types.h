#pragma once
// Scene-file registration of the ticketing area's types.

namespace Engine {
class TypeRegistry;
}  // namespace Engine

/// Registers the ticketing components (pen, ticketed car, rule-breaking vehicle, animated
/// ragdoll), the car's state names and their click operations; called from the program's type
/// list, repeatable.
void RegisterTicketingTypes(Engine::TypeRegistry& registry);
