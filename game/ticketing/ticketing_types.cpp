/*
 * Connects the ticketing classes to scene loading: first the car's state names, then the
 * components, then the two choices a button can trigger on the vehicle.
 */
#include "game/ticketing/ticketing_types.h"

#include "game/level/click_binding.h"
#include "game/ticketing/animated_ragdoll.h"
#include "game/ticketing/car_move.h"
#include "game/ticketing/drawing.h"
#include "game/ticketing/vehicle_movement.h"
#include "platform/serial/component_registry.h"

void RegisterTicketingTypes(Engine::TypeRegistry& registry) {
  // The names are listed by hand, so a state added to CarMoveEnum must be added here too.
  TOL_REGISTER_ENUM(registry, CarMoveEnum, Idle, CarMove, WaitForAnim, CamGoingFor, TicketCome, StampMove, StampToPaper,
                    End);
  TOL_REGISTER_COMPONENT(registry, Drawing);
  TOL_REGISTER_COMPONENT(registry, CarMove);
  TOL_REGISTER_COMPONENT(registry, AnimatedRagdoll);
  TOL_REGISTER_COMPONENT(registry, VehicleMovement);

  ClickActions::Register<VehicleMovement>("Punish", &VehicleMovement::Punish);
  ClickActions::Register<VehicleMovement>("LevelFail", &VehicleMovement::LevelFail);
}
