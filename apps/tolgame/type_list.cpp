// The one list of scene-file type registrations. A new area adds its Register...Types function
// here (one include, one line); a scene file naming a type of an area missing from the list fails
// to load with a message pointing here (docs/adding-a-component.md).

#include "apps/tolgame/type_list.h"

#include "apps/tolgame/demo/demo_types.h"
#include "game/level/level_types.h"
#include "game/ticketing/ticketing_types.h"
#include "game/traffic/traffic_types.h"
#include "gm/controller/gm_controller_types.h"
#include "gm/foundation/foundation_types.h"
#include "platform/animation/animation_types.h"
#include "platform/input/input_types.h"
#include "platform/physics/physics_types.h"
#include "platform/render/render_types.h"
#include "platform/ui/ui_types.h"

namespace TolGame {

void RegisterAllTypes(Engine::TypeRegistry& registry) {
  // The engine layer.
  Engine::RegisterUiTypes(registry);
  Engine::RegisterInputTypes(registry);
  Engine::RegisterPhysicsTypes(registry);
  Engine::RegisterAnimationTypes(registry);
  Engine::RegisterRenderTypes(registry);
  // The GM library.
  RegisterGmFoundationTypes(registry);
  RegisterGmControllerTypes(registry);
  // The game.
  RegisterLevelTypes(registry);
  RegisterTicketingTypes(registry);
  RegisterTrafficTypes(registry);
  // The runner's engine demo scene.
  RegisterDemoTypes(registry);
}

}  // namespace TolGame
