// Physics steps of 10, 20 and 40 thrown ragdolls of 10 bodies each (the shared test ragdoll,
// 9 ball joints each), against the same bodies without joints. Each sample puts every figure
// back at its start, throws it and steps one second of flight and landing; the six setups are
// timed in turn, round after round, so drift of the machine hits each alike. Prints the step
// cost per body of each, and the ratios: jointed / free at every size (goal <= 2), and the cost
// per body at 40 ragdolls / at 10, jointed and free (goal <= 1.2: the step grows with the number
// of bodies, not with its square).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/common/interleaved.h"
#include "platform/core/runtime.h"
#include "platform/physics/physics_world.h"
#include "tests/fixtures/physics/ragdoll.h"

namespace {

constexpr int kSizes[] = {10, 20, 40};
constexpr float kStep = 0.02f;
constexpr int kStepsPerSample = 50;
constexpr int kBodiesPerRagdoll = 10;
constexpr double kJointGoal = 2.0;
constexpr double kGrowthGoal = 1.2;

struct Pose {
  Engine::Transform* transform;
  Engine::Vector3 position;
  Engine::Quaternion rotation;
};

struct Setup {
  Engine::Runtime runtime;
  Engine::PhysicsWorld& world = runtime.GetService<Engine::PhysicsWorld>();
  std::vector<Fixtures::Ragdoll> dolls;
  std::vector<Pose> start;
  int bodies = 0;

  Setup(int ragdolls, bool jointed) {
    world.SetGroundPlane(true, 0);
    for (int i = 0; i < ragdolls; ++i) {
      const Engine::Vector3 at{static_cast<float>(i % 5) * 3.0f, 1.0f, static_cast<float>(i / 5) * 3.0f};
      dolls.push_back(Fixtures::BuildRagdoll(runtime, "Doll", at, jointed));
    }
    runtime.SetFixedDeltaTime(kStep);
    runtime.Step(kStep);  // creation hooks; joints take their rest poses
    for (auto& doll : dolls)
      for (auto* part : doll.parts)
        start.push_back({&part->GetTransform(), part->GetTransform().Position(), part->GetTransform().Rotation()});
    bodies = ragdolls * kBodiesPerRagdoll;
  }

  void Sample() {
    for (const Pose& pose : start) pose.transform->SetPositionAndRotation(pose.position, pose.rotation);
    for (auto& doll : dolls) {
      for (auto* body : doll.bodies) {
        body->velocity = Engine::Vector3::Zero();
        body->angularVelocity = Engine::Vector3::Zero();
        body->WakeUp();
      }
      doll.bodies[0]->AddForce((Engine::Vector3::Up() + Engine::Vector3::Forward()) * 2000.0f);
    }
    for (int s = 0; s < kStepsPerSample; ++s) world.PhysicsStep(runtime, kStep);
  }
};

void BM_Jointed(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)), true);
  for (auto _ : state) s.Sample();
}
void BM_Free(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)), false);
  for (auto _ : state) s.Sample();
}
BENCHMARK(BM_Jointed)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Free)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Jointed and free at each size; each setup keeps its own runtime (made in order, ended in
  // reverse, so the current runtime is restored as each ends).
  std::vector<std::unique_ptr<Setup>> setups;
  for (const int size : kSizes) {
    setups.push_back(std::make_unique<Setup>(size, true));
    setups.push_back(std::make_unique<Setup>(size, false));
  }
  std::vector<std::vector<double>> times(setups.size());
  for (auto& s : setups) s->Sample();  // warm-up
  for (int round = 0; round < 21; ++round)
    for (std::size_t i = 0; i < setups.size(); ++i) times[i].push_back(Bench::TimeOnce([&] { setups[i]->Sample(); }));
  // Microseconds of one step per body.
  std::vector<double> perBody(setups.size());
  for (std::size_t i = 0; i < setups.size(); ++i)
    perBody[i] = Bench::Median(times[i]) / kStepsPerSample / setups[i]->bodies * 1e6;
  for (std::size_t k = 0; k < std::size(kSizes); ++k) {
    const double jointed = perBody[2 * k];
    const double free = perBody[2 * k + 1];
    std::printf("physics_joints: %d ragdolls (%d bodies): step %.2f us per body with joints, %.2f us without\n",
                kSizes[k], kSizes[k] * kBodiesPerRagdoll, jointed, free);
    std::printf("physics_joints ratio at %d ragdolls (jointed / free): %.2f (goal <= %.0f)\n", kSizes[k],
                jointed / free, kJointGoal);
  }
  const std::size_t last = std::size(kSizes) - 1;
  std::printf("physics_joints ratio jointed (per body at %d ragdolls / at %d): %.2f (goal <= %.1f)\n", kSizes[last],
              kSizes[0], perBody[2 * last] / perBody[0], kGrowthGoal);
  std::printf("physics_joints ratio free (per body at %d ragdolls / at %d): %.2f (goal <= %.1f)\n", kSizes[last],
              kSizes[0], perBody[2 * last + 1] / perBody[1], kGrowthGoal);
  while (!setups.empty()) setups.pop_back();
  benchmark::Shutdown();
}
