/*
 * Ties DemoController to the scene-file registry with seven of its fields; the private click count
 * is not among them and starts at zero.
 */
#include "apps/tolgame/demo/demo_types.h"

#include "apps/tolgame/demo/demo_controller.h"
#include "platform/core/game_object.h"
#include "platform/serial/component_registry.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas_group.h"
#include "platform/ui/text.h"

namespace TolGame {

void RegisterDemoTypes(Engine::TypeRegistry& registry) {
  TOL_REGISTER_COMPONENT(registry, TolGame::DemoController, button, panel, status, marker, markerTarget, fadeSeconds,
                         moveSeconds);
}

}  // namespace TolGame
