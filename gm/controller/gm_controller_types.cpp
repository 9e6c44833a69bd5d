#include "gm/controller/gm_controller_types.h"

#include "gm/controller/tolmar_games/tol_gm_controller.h"
#include "platform/serial/component_registry.h"

void RegisterGmControllerTypes(Engine::TypeRegistry& registry) {
  // The game id and the settings record; the secret key is never scene data.
  Engine::detail::RegisterComponentType<TolmarGames::TolGmController>(registry, "TolmarGames::TolGmController",
                                                                      TolmarGM::TolGmControllerBase::SceneFields());
}
