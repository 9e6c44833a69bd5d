// Physics steps of 20 thrown ragdolls of 10 bodies each (the shared test ragdoll, 9 ball
// joints each), against the same 200 bodies without joints. Each sample puts every figure back
// at its start, throws it and steps one second of flight and landing. Prints the ratio
// (goal <= 3).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/common/interleaved.h"
#include "platform/core/runtime.h"
#include "platform/physics/physics_world.h"
#include "tests/fixtures/physics/ragdoll.h"

namespace {

constexpr int kRagdolls = 20;
constexpr float kStep = 0.02f;
constexpr int kStepsPerSample = 50;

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

  explicit Setup(bool jointed) {
    world.SetGroundPlane(true, 0);
    for (int i = 0; i < kRagdolls; ++i) {
      const Engine::Vector3 at{static_cast<float>(i % 5) * 3.0f, 1.0f, static_cast<float>(i / 5) * 3.0f};
      dolls.push_back(Fixtures::BuildRagdoll(runtime, "Doll", at, jointed));
    }
    runtime.SetFixedDeltaTime(kStep);
    runtime.Step(kStep);  // creation hooks; joints take their rest poses
    for (auto& doll : dolls)
      for (auto* part : doll.parts)
        start.push_back({&part->GetTransform(), part->GetTransform().Position(), part->GetTransform().Rotation()});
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
  Setup s(true);
  for (auto _ : state) s.Sample();
}
void BM_Free(benchmark::State& state) {
  Setup s(false);
  for (auto _ : state) s.Sample();
}
BENCHMARK(BM_Jointed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Free)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // One runtime at a time is current; each side keeps its own.
  auto jointed = std::make_unique<Setup>(true);
  auto free = std::make_unique<Setup>(false);
  const auto m = Bench::Interleaved([&] { jointed->Sample(); }, [&] { free->Sample(); }, 31);
  std::printf("physics_joints: step %.1f us with joints, %.1f us without, 200 bodies\n", m.a / kStepsPerSample * 1e6,
              m.b / kStepsPerSample * 1e6);
  std::printf(
      "physics_joints ratio (20 ragdolls x 10 bodies / the same bodies free): %.2f "
      "(goal <= 3)\n",
      m.a / m.b);
  benchmark::Shutdown();
}
