/*
 * Registers the coroutine demo component with the type registry that the caller supplies.
 */
#include "gm/foundation/foundation_types.h"

#include "gm/foundation/tolmar_coroutine/tolmar_coroutine_demo.h"
#include "platform/serial/component_registry.h"

void RegisterGmFoundationTypes(Engine::TypeRegistry& registry) {
  TOL_REGISTER_COMPONENT(registry, TolmarCoroutine::TolmarCoroutineDemo);
}
