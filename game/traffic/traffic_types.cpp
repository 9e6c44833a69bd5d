// Scene-file registrations of the traffic components and settings assets.

#include "game/traffic/traffic_types.h"

#include "game/traffic/wheel_controller.h"
#include "game/traffic/wheel_settings.h"
#include "platform/serial/asset_cache.h"
#include "platform/serial/component_registry.h"

void RegisterTrafficTypes(Engine::ComponentRegistry& registry) {
  TOL_REGISTER_SETTINGS_ASSET(registry, Vehicles::Wheels::WheelSettings);
  TOL_REGISTER_COMPONENT(registry, Vehicles::Wheels::WheelController);
}
