// Scene-file registrations of the traffic components and settings assets.

#include "game/traffic/pedestrian_accident_controller.h"
#include "game/traffic/pedestrian_movement.h"
#include "game/traffic/pedestrian_pool_controller.h"
#include "game/traffic/pedestrian_settings.h"
#include "game/traffic/self_control_vehicle_accident_controller.h"
#include "game/traffic/self_control_vehicle_movement.h"
#include "game/traffic/self_control_vehicle_settings.h"
#include "game/traffic/stop_pedestrians.h"
#include "game/traffic/traffic_lights_controller.h"
#include "game/traffic/traffic_lights_settings.h"
#include "game/traffic/wheel_controller.h"
#include "game/traffic/wheel_settings.h"
#include "platform/serial/asset_cache.h"
#include "platform/serial/component_registry.h"

// These registrations take no registry argument, unlike those in RegisterTrafficTypes, which names
// the same types and some more. Each settings asset stands in one group with the components of its
// area.
TOL_SETTINGS_ASSET(Vehicles::Wheels::WheelSettings);
TOL_COMPONENT(Vehicles::Wheels::WheelController);

TOL_SETTINGS_ASSET(Traffic::TrafficLights::TrafficLightsSettings);
TOL_COMPONENT(Traffic::TrafficLights::TrafficLightsController);

// Only fields listed in a type's TOL_RECORD belong to its record. For the movement these are the
// waypoints and the settings, so destinationIndex and the keep-moving flag begin at their initial
// values, 0 and true.
TOL_SETTINGS_ASSET(Vehicles::SelfControlVehicles::SelfControlVehicleSettings);
TOL_COMPONENT(Vehicles::SelfControlVehicles::SelfControlVehicleMovement);
TOL_COMPONENT(Vehicles::SelfControlVehicles::SelfControlVehicleAccidentController);

TOL_SETTINGS_ASSET(Pedestrians::PedestrianSettings);
TOL_COMPONENT(Pedestrians::PedestrianPoolController);
TOL_COMPONENT(Pedestrians::PedestrianMovement);
TOL_COMPONENT(Pedestrians::Accident::PedestrianAccidentController);
// StopPedestrians is declared outside any namespace, so its name stands unqualified here.
TOL_COMPONENT(StopPedestrians);
