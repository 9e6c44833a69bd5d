#include "game/level/level_types.h"

#include "game/level/level_controller.h"
#include "game/level/level_manager.h"
#include "platform/serial/component_registry.h"

void RegisterLevelTypes(Engine::ComponentRegistry& registry) {
  TOL_REGISTER_COMPONENT(registry, LevelManager);
  TOL_REGISTER_COMPONENT(registry, LevelController);
}
