/*
 * Enters the level flow's components and one settings asset in the type registry, then hands
 * ClickActions the methods that a scene button may trigger. The registry argument serves the types
 * alone; the click operations go in through ClickActions' own static call, each as a text name
 * paired with a member function. Renaming one of those texts breaks scene bindings that still use
 * the old one.
 */
#include "game/level/level_types.h"

#include "game/level/calculator_button_controller.h"
#include "game/level/camera_settings.h"
#include "game/level/click_binding.h"
#include "game/level/cursor_set.h"
#include "game/level/drag_look_camera.h"
#include "game/level/input_manager.h"
#include "game/level/level_controller.h"
#include "game/level/level_end_controller.h"
#include "game/level/level_manager.h"
#include "game/level/ui_controller.h"
#include "game/level/vehicle_camera.h"
#include "platform/serial/asset_cache.h"
#include "platform/serial/component_registry.h"

void RegisterLevelTypes(Engine::TypeRegistry& registry) {
  TOL_REGISTER_COMPONENT(registry, LevelManager);
  TOL_REGISTER_COMPONENT(registry, LevelController);
  TOL_REGISTER_COMPONENT(registry, InputManager);
  TOL_REGISTER_SETTINGS_ASSET(registry, CameraControl::CameraSettings);
  // Two classes are called CameraController; scene files know them by these names.
  Engine::detail::RegisterComponentType<CameraControl::CameraController>(registry,
                                                                         CameraControl::CameraController::kTypeName);
  // The leading :: picks the global vehicle-watching class; without its own kTypeName it would
  // share a bare class name with the CameraControl one.
  Engine::detail::RegisterComponentType<::CameraController>(registry, ::CameraController::kTypeName);
  TOL_REGISTER_COMPONENT(registry, CursorSet);
  TOL_REGISTER_COMPONENT(registry, CalculatorButtonController);
  TOL_REGISTER_COMPONENT(registry, UIController);
  TOL_REGISTER_COMPONENT(registry, LevelEndController);
  TOL_REGISTER_COMPONENT(registry, ClickBinding);

  // Operations a scene may bind to a button click (ClickBinding).
  ClickActions::Register<LevelEndController>("EnableScript", &LevelEndController::EnableScript);
  // The click only sets the camera's moveCamera flag; the flight follows in that camera's updates.
  ClickActions::Register<::CameraController>("MoveCamera", &::CameraController::MoveCamera);
  ClickActions::Register<LevelManager>("NextLevel", &LevelManager::NextLevel);
  ClickActions::Register<LevelManager>("Replay", &LevelManager::Replay);
}
