// Frames of a junction of 8 road lights with 20 queued cars each and 8 crossings with 20
// pedestrians each, against the same scene with every traffic component (lights, pools,
// movements, wheel spinners, accident components) disabled, so that both sides pay for the same
// engine work (bodies, colliders, animators) and the ratio is what the traffic logic adds.
// Each road and crossing has a lane of its own, so nobody crashes. Prints the ratio (goal <= 2).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/interleaved.h"
#include "game/traffic/lights/traffic_lights_controller.h"
#include "game/traffic/pedestrians/pedestrian_accident_controller.h"
#include "game/traffic/pedestrians/pedestrian_movement.h"
#include "game/traffic/pedestrians/pedestrian_pool_controller.h"
#include "game/traffic/road/wheel_controller.h"
#include "game/traffic/self_driving/self_control_vehicle_accident_controller.h"
#include "game/traffic/self_driving/self_control_vehicle_movement.h"
#include "platform/animation/animator.h"
#include "platform/core/runtime.h"
#include "platform/physics/physics_world.h"

namespace {

// Builds the same junction scene twice over and times how long the engine takes to step it, once
// with the traffic components enabled and once without. The constructor of Junction sets up the
// objects, switches off the gathered components if asked, and runs a warm-up; after that a scene
// is only stepped. The two registered benchmarks time single steps, while main keeps one scene of
// each kind alive and compares batches of frames. A scene carries its state from step to step, so
// both sides must advance by the same number of frames to stay comparable.
constexpr int kRoads = 8;
constexpr int kCarsPerRoad = 20;
constexpr int kCrossings = 8;
constexpr int kPedestriansPerCrossing = 20;
constexpr double kDt = 1.0 / 60.0;
// One batch is one simulated second, 60 * 1/60; main divides by this count to get back to a single
// frame.
constexpr int kFramesPerSample = 60;

using Engine::Vector3;

struct Junction {
  Engine::Runtime runtime;

  explicit Junction(bool traffic) {
    runtime.SetFixedDeltaTime(static_cast<float>(kDt));
    auto lights = std::make_shared<Traffic::TrafficLights::TrafficLightsSettings>(1.0f, 0.2f, 1.0f);
    auto driving = std::make_shared<Vehicles::SelfControlVehicles::SelfControlVehicleSettings>(8.0f, 2.0f);
    auto spin = std::make_shared<Vehicles::Wheels::WheelSettings>(5.0f);
    auto walking = std::make_shared<Pedestrians::PedestrianSettings>(1.5f);
    auto animator = std::make_shared<Engine::AnimatorController>();
    for (const char* name : {"Walk", "Idle", "Surprise"}) {
      Engine::AnimatorParameter parameter;
      parameter.name = name;
      animator->parameters.push_back(parameter);
    }
    Engine::AnimatorState idle;
    idle.name = "Idle";
    animator->states.push_back(idle);
    animator->defaultState = "Idle";
    // Raw pointers used only inside this constructor. They are kept while further objects and
    // components are created, so component addresses must stay stable.
    std::vector<Engine::Component*> logic;

    for (int r = 0; r < kRoads; ++r) {
      // Roads lie at x = 0, 20, ..., 140 and run along z; crossings are shifted by 10, to x = 10,
      // 30, ..., 150.
      const float x = 20.0f * static_cast<float>(r);
      Engine::GameObject& end = runtime.CreateObject("Road End");
      end.GetTransform().SetPosition({x, 0, 200});
      Engine::GameObject& light = runtime.CreateObject("Light");
      auto& controller = light.AddComponent<Traffic::TrafficLights::TrafficLightsController>();
      controller.trafficLightsSettings = lights;
      controller.redLights = std::make_shared<Engine::Material>();
      controller.yellowLights = std::make_shared<Engine::Material>();
      controller.greenLights = std::make_shared<Engine::Material>();
      logic.push_back(&controller);
      for (int c = 0; c < kCarsPerRoad; ++c) {
        Engine::GameObject& car = runtime.CreateObject("Car");
        car.SetTag("Car");
        // The first car stands at z = 0 and the last at z = -95, so the car added first to the
        // light's list is the one nearest the road end.
        car.GetTransform().SetPosition({x, 0, -5.0f * static_cast<float>(c)});
        car.AddComponent<Engine::Rigidbody>().isKinematic = true;
        car.AddComponent<Engine::BoxCollider>().size = {2, 1.5f, 4};
        auto& wheels = car.AddComponent<Vehicles::Wheels::WheelController>();
        wheels.wheelSettings = spin;
        for (int w = 0; w < 4; ++w) wheels.wheels.emplace_back(&runtime.CreateObject("Wheel", &car.GetTransform()));
        auto& movement = car.AddComponent<Vehicles::SelfControlVehicles::SelfControlVehicleMovement>();
        movement.vehicleSettings = driving;
        movement.destinations.emplace_back(&end);
        // Starts disabled in both scenes and is therefore not put in logic; switching it on is
        // left to the traffic logic.
        movement.SetEnabled(false);
        auto& accident = car.AddComponent<Vehicles::SelfControlVehicles::SelfControlVehicleAccidentController>();
        controller.selfControlVehicles.emplace_back(&car);
        logic.insert(logic.end(), {&wheels, &accident});
      }
    }
    for (int p = 0; p < kCrossings; ++p) {
      const float x = 20.0f * static_cast<float>(p) + 10.0f;
      Engine::GameObject& far = runtime.CreateObject("Far Side");
      far.GetTransform().SetPosition({x, 0, 200});
      Engine::GameObject& crossing = runtime.CreateObject("Crossing");
      crossing.GetTransform().SetPosition({x, 0, 0});
      auto& pool = crossing.AddComponent<Pedestrians::PedestrianPoolController>();
      pool.trafficLightsSettings = lights;
      pool.redLights = std::make_shared<Engine::Material>();
      pool.greenLights = std::make_shared<Engine::Material>();
      logic.push_back(&pool);
      for (int i = 0; i < kPedestriansPerCrossing; ++i) {
        // The pool is handed no list of pedestrians, unlike the light with its cars; being a child
        // of the crossing is the only link set here.
        Engine::GameObject& pedestrian = runtime.CreateObject("Pedestrian", &crossing.GetTransform());
        pedestrian.SetTag("Pedestrian");
        pedestrian.GetTransform().SetLocalPosition({0, 0, -1.5f * static_cast<float>(i)});
        pedestrian.AddComponent<Engine::CapsuleCollider>().radius = 0.3f;
        auto& zone = pedestrian.AddComponent<Engine::SphereCollider>();
        zone.isTrigger = true;
        // Neighbours stand 1.5 apart, so these zones overlap along the queue. Both scenes carry
        // that trigger work.
        zone.radius = 1.5f;
        pedestrian.AddComponent<Engine::Animator>().runtimeAnimatorController = animator;
        auto& walk = pedestrian.AddComponent<Pedestrians::PedestrianMovement>();
        walk.pedestrianSettings = walking;
        walk.destinations.emplace_back(&far);
        walk.SetEnabled(false);
        auto& accident = pedestrian.AddComponent<Pedestrians::Accident::PedestrianAccidentController>();
        accident.pedestrianSettings = walking;
        logic.push_back(&accident);
      }
    }
    // Happens before the first step. The list holds 8 * (1 + 20 * 2) + 8 * (1 + 20) = 496
    // components; their objects stay active.
    if (!traffic)
      for (Engine::Component* c : logic) c->SetEnabled(false);
    runtime.StepSeconds(1.0, kDt);  // hooks run, the first greens have released their fronts
  }
  void Frames() { runtime.StepFrames(kFramesPerSample, kDt); }
};

void BM_Traffic(benchmark::State& state) {
  // Construction and its warm-up second come before the loop, so they are not timed.
  Junction j(true);
  for (auto _ : state) j.runtime.Step(kDt);
}
void BM_Disabled(benchmark::State& state) {
  Junction j(false);
  for (auto _ : state) j.runtime.Step(kDt);
}
BENCHMARK(BM_Traffic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Disabled)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Benchmark flags such as a filter affect only the registered benchmarks; the comparison below
  // runs regardless.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  auto traffic = std::make_unique<Junction>(true);
  auto disabled = std::make_unique<Junction>(false);
  const auto m = Bench::Interleaved([&] { traffic->Frames(); }, [&] { disabled->Frames(); }, 31);
  // The results are seconds per batch: 0.006 would print as 0.006 / 60 * 1e6 = 100 us.
  std::printf(
      "traffic_junction: frame %.1f us with traffic, %.1f us with its components disabled "
      "(8 lights x 20 cars, 8 crossings x 20 pedestrians)\n",
      m.a / kFramesPerSample * 1e6, m.b / kFramesPerSample * 1e6);
  // The batch size cancels out here. The goal is only printed and does not change the exit code.
  std::printf("traffic_junction ratio (traffic / components disabled): %.2f (goal <= 2)\n", m.a / m.b);
  benchmark::Shutdown();
}
