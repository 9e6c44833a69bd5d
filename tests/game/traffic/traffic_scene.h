#pragma once
// Shared by the traffic tests: type registration, runtimes on a fixed physics step, the
// junction fixture, and small code-built lights, vehicles and road users.

#include <memory>
#include <string>
#include <vector>

#include "game/level/level_controller.h"
#include "game/level/level_types.h"
#include "game/traffic/lights/traffic_lights_controller.h"
#include "game/traffic/self_driving/self_control_vehicle_movement.h"
#include "game/traffic/traffic_types.h"
#include "platform/animation/animation_types.h"
#include "platform/core/random.h"
#include "platform/core/runtime.h"
#include "platform/input/input_types.h"
#include "platform/physics/physics_types.h"
#include "platform/physics/physics_world.h"
#include "platform/render/render_types.h"
#include "platform/serial/asset_cache.h"
#include "platform/serial/component_registry.h"
#include "platform/serial/scene_loader.h"
#include "platform/ui/ui_types.h"

namespace TrafficTest {

/// Frame step of the scene tests; one physics step per frame.
inline constexpr double kDt = 1.0 / 60.0;

/// Registers every type the junction scenes name into `registry`.
inline void RegisterTypes(Engine::TypeRegistry& registry) {
  Engine::RegisterUiTypes(registry);
  Engine::RegisterInputTypes(registry);
  Engine::RegisterPhysicsTypes(registry);
  Engine::RegisterAnimationTypes(registry);
  Engine::RegisterRenderTypes(registry);
  RegisterLevelTypes(registry);
  RegisterTrafficTypes(registry);
}

/// A runtime whose physics step is `dt`, so every frame runs exactly one step.
inline std::unique_ptr<Engine::Runtime> MakeRuntime(double dt = kDt) {
  auto runtime = std::make_unique<Engine::Runtime>();
  RegisterTypes(Engine::TypesOf(*runtime));
  runtime->SetFixedDeltaTime(static_cast<float>(dt));
  return runtime;
}

/// Loads a scene of tests/fixtures/traffic into `runtime` with a fixed random seed.
inline Engine::LoadedScene LoadFixture(Engine::Runtime& runtime, const std::string& scene, std::uint64_t seed = 7) {
  runtime.GetService<Engine::Random>().SetSeed(seed);
  runtime.GetService<Engine::AssetCache>().SetRoot(TOL_FIXTURES_DIR "/traffic");
  return Engine::LoadSceneFile(runtime, "scenes/" + scene);
}

/// The object named `name` (active or not) among the runtime's objects, or null.
inline Engine::GameObject* Named(const Engine::Runtime& runtime, const std::string& name) {
  for (const auto& object : runtime.Objects())
    if (object->Name() == name) return object.get();
  return nullptr;
}

/// A vehicle for code-built tests: an object tagged "Car" with a kinematic body, a box and a
/// disabled SelfControlVehicleMovement without a route.
inline Engine::GameObject& MakeCar(Engine::Runtime& runtime, const std::string& name, Engine::Vector3 position) {
  Engine::GameObject& car = runtime.CreateObject(name);
  car.SetTag("Car");
  car.GetTransform().SetPosition(position);
  auto& body = car.AddComponent<Engine::Rigidbody>();
  body.isKinematic = true;
  car.AddComponent<Engine::BoxCollider>().size = {2, 1.5f, 4};
  car.AddComponent<Vehicles::SelfControlVehicles::SelfControlVehicleMovement>().SetEnabled(false);
  return car;
}

/// A road light with its three lamp materials over `queue`.
struct LightRig {
  Traffic::TrafficLights::TrafficLightsController* light = nullptr;
  std::vector<Engine::GameObject*> cars;

  /// "R", "Y", "G" for each lit lamp, "-" when all are dark.
  std::string Lamps() const {
    std::string lit;
    if (light->redLights->IsKeywordEnabled("_EMISSION")) lit += 'R';
    if (light->yellowLights->IsKeywordEnabled("_EMISSION")) lit += 'Y';
    if (light->greenLights->IsKeywordEnabled("_EMISSION")) lit += 'G';
    return lit.empty() ? "-" : lit;
  }
  /// Whether car `i`'s movement has been enabled (it was released).
  bool Released(std::size_t i) const {
    return cars[i]->GetComponent<Vehicles::SelfControlVehicles::SelfControlVehicleMovement>()->IsEnabled();
  }
};

inline LightRig MakeLight(Engine::Runtime& runtime, float red, float yellow, float green,
                          const std::vector<Engine::Vector3>& queue) {
  LightRig rig;
  Engine::GameObject& object = runtime.CreateObject("Light");
  auto& light = object.AddComponent<Traffic::TrafficLights::TrafficLightsController>();
  light.trafficLightsSettings = std::make_shared<Traffic::TrafficLights::TrafficLightsSettings>(red, yellow, green);
  light.redLights = std::make_shared<Engine::Material>("red");
  light.yellowLights = std::make_shared<Engine::Material>("yellow");
  light.greenLights = std::make_shared<Engine::Material>("green");
  for (std::size_t i = 0; i < queue.size(); ++i) {
    Engine::GameObject& car = MakeCar(runtime, "Car " + std::to_string(i + 1), queue[i]);
    light.selfControlVehicles.emplace_back(&car);
    rig.cars.push_back(&car);
  }
  rig.light = &light;
  return rig;
}

}  // namespace TrafficTest
