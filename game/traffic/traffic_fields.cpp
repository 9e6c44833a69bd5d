// Scene-file registrations of the traffic components and settings assets.

#include "game/traffic/wheel_controller.h"
#include "game/traffic/wheel_settings.h"
#include "platform/serial/asset_cache.h"
#include "platform/serial/component_registry.h"

TOL_SETTINGS_ASSET(Vehicles::Wheels::WheelSettings);
TOL_COMPONENT(Vehicles::Wheels::WheelController);
