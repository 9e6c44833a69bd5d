// Scene-file registrations of the traffic components and settings assets.

#include "game/traffic/traffic_types.h"

#include "game/traffic/bulldozer/bulldozer_movement.h"
#include "game/traffic/bulldozer/check_bulldozer_tutorial.h"
#include "game/traffic/lights/player_lane_signal.h"
#include "game/traffic/lights/traffic_lights_controller.h"
#include "game/traffic/lights/traffic_lights_settings.h"
#include "game/traffic/near_miss/near_miss_controller.h"
#include "game/traffic/pedestrians/pedestrian_accident_controller.h"
#include "game/traffic/pedestrians/pedestrian_movement.h"
#include "game/traffic/pedestrians/pedestrian_pool_controller.h"
#include "game/traffic/pedestrians/pedestrian_settings.h"
#include "game/traffic/pedestrians/stop_pedestrians.h"
#include "game/traffic/road/wheel_controller.h"
#include "game/traffic/road/wheel_settings.h"
#include "game/traffic/self_driving/crossing_stop_line.h"
#include "game/traffic/self_driving/self_control_vehicle_accident_controller.h"
#include "game/traffic/self_driving/self_control_vehicle_movement.h"
#include "game/traffic/self_driving/self_control_vehicle_settings.h"
#include "game/traffic/steered/player_controlled_vehicle_accident_controller.h"
#include "game/traffic/steered/player_controlled_vehicle_movement.h"
#include "game/traffic/steered/player_controlled_vehicle_pool.h"
#include "game/traffic/steered/player_controlled_vehicle_settings.h"
#include "platform/serial/asset_cache.h"
#include "platform/serial/component_registry.h"

// Hands the types to the registry in groups by area, and every group but the last begins with its
// settings asset. A new traffic type belongs in its group here, with its header included above.
void RegisterTrafficTypes(Engine::TypeRegistry& registry) {
  // These two live in the namespace Vehicles::Wheels, although their headers are in the road
  // folder. The steered movement and its pool look up WheelController on vehicle objects.
  TOL_REGISTER_SETTINGS_ASSET(registry, Vehicles::Wheels::WheelSettings);
  TOL_REGISTER_COMPONENT(registry, Vehicles::Wheels::WheelController);

  // Only the settings, lamp materials and queue are in the controller's record; its phase flags
  // and timers start from their defaults, with red first.
  TOL_REGISTER_SETTINGS_ASSET(registry, Traffic::TrafficLights::TrafficLightsSettings);
  TOL_REGISTER_COMPONENT(registry, Traffic::TrafficLights::TrafficLightsController);

  TOL_REGISTER_SETTINGS_ASSET(registry, Vehicles::SelfControlVehicles::SelfControlVehicleSettings);
  TOL_REGISTER_COMPONENT(registry, Vehicles::SelfControlVehicles::SelfControlVehicleMovement);
  TOL_REGISTER_COMPONENT(registry, Vehicles::SelfControlVehicles::SelfControlVehicleAccidentController);

  TOL_REGISTER_SETTINGS_ASSET(registry, Pedestrians::PedestrianSettings);
  TOL_REGISTER_COMPONENT(registry, Pedestrians::PedestrianPoolController);
  TOL_REGISTER_COMPONENT(registry, Pedestrians::PedestrianMovement);
  TOL_REGISTER_COMPONENT(registry, Pedestrians::Accident::PedestrianAccidentController);
  // StopPedestrians is in the global namespace, while CrossingStopLine is in Pedestrians although
  // its header is in the self_driving folder.
  TOL_REGISTER_COMPONENT(registry, StopPedestrians);
  TOL_REGISTER_COMPONENT(registry, Pedestrians::CrossingStopLine);
  TOL_REGISTER_COMPONENT(registry, Traffic::PlayerLaneSignal);

  // The record holds just the rate. A movement without this asset drives at rate 0 and so stays in
  // place.
  TOL_REGISTER_SETTINGS_ASSET(registry, Vehicles::PlayerControlledVehicles::PlayerControlledVehicleSettings);
  TOL_REGISTER_COMPONENT(registry, Vehicles::PlayerControlledVehicles::PlayerControlledVehicleMovement);
  TOL_REGISTER_COMPONENT(registry, Vehicles::PlayerControlledVehicles::PlayerControlledVehicleAccidentController);
  // The queue is not part of the pool's record: Start builds it from the child objects, so their
  // order in the scene decides which vehicle goes first.
  TOL_REGISTER_COMPONENT(registry, Vehicles::PlayerControlledVehicles::PlayerControlledVehiclePool);
  TOL_REGISTER_COMPONENT(registry, Vehicles::PlayerControlledVehicles::NearMissController);

  // Both bulldozer types are in the global namespace and have no settings asset registered here.
  TOL_REGISTER_COMPONENT(registry, CheckBullDozerTutorial);
  TOL_REGISTER_COMPONENT(registry, BulldozerMovement);
}
