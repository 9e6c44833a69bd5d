// Bodies under gravity and forces: flight, landing, resting without jitter, waking.

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/physics/physics_scene.h"

namespace Engine::testing {
namespace {

Runtime& FreshRuntime(std::unique_ptr<Runtime>& holder) {
  holder = std::make_unique<Runtime>();
  holder->SetFixedDeltaTime(static_cast<float>(kStep));
  return *holder;
}

// A body thrown with one force leaves its start, rises, falls, lands on the ground plane and
// then lies perfectly still.
TEST(Simulation, ThrownBodyFliesLandsAndRests) {
  std::unique_ptr<Runtime> holder;
  Runtime& rt = FreshRuntime(holder);
  rt.GetService<PhysicsWorld>().SetGroundPlane(true, 0);
  GameObject& ball = MakeObject(rt, "Ball", {0, 0.5f, 0});
  AddSphere(ball, 0.5f);
  Rigidbody& body = AddBody(ball);
  rt.StepFrames(5, kStep);  // settles on the ground first
  const Vector3 start = ball.GetTransform().Position();
  ASSERT_NEAR(start.y, 0.5f, 1e-4f);

  // 500 N over one 0.02 s step on 1 kg: 10 m/s, up and forward.
  body.AddForce(Vector3{300, 400, 0}, ForceMode::Force);
  float highest = start.y;
  float lowest = start.y;
  int landedAt = -1;
  for (int frame = 1; frame <= 400 && landedAt < 0; ++frame) {
    rt.Step(kStep);
    const Vector3 p = ball.GetTransform().Position();
    highest = std::max(highest, p.y);
    lowest = std::min(lowest, p.y);
    if (frame > 5 && p.y <= 0.5f + 1e-4f) landedAt = frame;
  }
  ASSERT_GT(landedAt, 0) << "never came down";
  // Flight time of an 8 m/s rise is about 1.63 s; height 8^2 / (2 * 9.81) = 3.26 m.
  EXPECT_NEAR(landedAt * kStep, 1.63, 0.06);
  EXPECT_NEAR(highest - start.y, 3.26f, 0.1f);
  EXPECT_GE(lowest, 0.5f - 1e-3f) << "sank into the ground";
  EXPECT_GT(ball.GetTransform().Position().x - start.x, 9.0f);

  rt.StepSeconds(5, kStep);  // slides to a stop
  ASSERT_TRUE(body.IsSleeping());
  const Vector3 rest = ball.GetTransform().Position();
  EXPECT_NEAR(rest.y, 0.5f, 1e-4f);
  for (int frame = 0; frame < 100; ++frame) {
    rt.Step(kStep);
    ASSERT_EQ(ball.GetTransform().Position(), rest) << "moved at rest, frame " << frame;
  }
}

// The four force modes: how much velocity a push of 10 on a 2 kg body gives at once and after
// one step, and that the step-long modes do not act again in the following step.
struct ForceCase {
  ForceMode mode;
  float atOnce;
  float afterOneStep;
};

class ForceModeTest : public ::testing::TestWithParam<ForceCase> {};

TEST_P(ForceModeTest, ChangesVelocityByTheModesRule) {
  const ForceCase c = GetParam();
  std::unique_ptr<Runtime> holder;
  Runtime& rt = FreshRuntime(holder);
  GameObject& object = MakeObject(rt, "Body", {0, 0, 0});
  Rigidbody& body = AddBody(object, false, /*gravity=*/false);
  body.mass = 2;
  body.AddForce({0, 0, 10}, c.mode);
  EXPECT_FLOAT_EQ(body.velocity.z, c.atOnce);
  rt.Step(kStep);
  EXPECT_FLOAT_EQ(body.velocity.z, c.afterOneStep);
  rt.Step(kStep);
  EXPECT_FLOAT_EQ(body.velocity.z, c.afterOneStep);
  EXPECT_NEAR(object.GetTransform().Position().z, 2 * kStep * c.afterOneStep, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Physics, ForceModeTest,
                         ::testing::Values(ForceCase{ForceMode::Force, 0, 0.1f},
                                           ForceCase{ForceMode::Acceleration, 0, 0.2f},
                                           ForceCase{ForceMode::Impulse, 5, 5},
                                           ForceCase{ForceMode::VelocityChange, 10, 10}));

TEST(Simulation, KinematicBodyIgnoresForcesAndGravity) {
  std::unique_ptr<Runtime> holder;
  Runtime& rt = FreshRuntime(holder);
  GameObject& object = MakeObject(rt, "Body", {0, 5, 0});
  Rigidbody& body = AddBody(object, /*kinematic=*/true);
  body.AddForce({0, 100, 0}, ForceMode::VelocityChange);
  rt.StepFrames(20, kStep);
  EXPECT_EQ(object.GetTransform().Position(), (Vector3{0, 5, 0}));
  EXPECT_EQ(body.velocity, Vector3::Zero());
}

// Every collider kind dropped onto a static support comes to rest on its surface at the height
// its shape gives, and stays there exactly.
struct RestCase {
  std::string name;
  std::function<void(GameObject&)> addShape;
  Quaternion rotation;
  float restHeight;  // of the object's centre above the support's top (y = 0)
};

class RestTest : public ::testing::TestWithParam<RestCase> {};

TEST_P(RestTest, ComesToRestOnStaticSupport) {
  const RestCase& c = GetParam();
  std::unique_ptr<Runtime> holder;
  Runtime& rt = FreshRuntime(holder);
  GameObject& table = MakeObject(rt, "Table", {0, -1, 0});
  AddBox(table, {10, 2, 10});
  GameObject& object = MakeObject(rt, "Body", {0.3f, 4, -0.2f});
  object.GetTransform().SetRotation(c.rotation);
  c.addShape(object);
  Rigidbody& body = AddBody(object);
  rt.StepSeconds(4, kStep);
  EXPECT_TRUE(body.IsSleeping());
  const Vector3 rest = object.GetTransform().Position();
  EXPECT_NEAR(rest.y, c.restHeight, 2e-3f);
  EXPECT_NEAR(rest.x, 0.3f, 1e-4f);
  rt.StepSeconds(1, kStep);
  EXPECT_EQ(object.GetTransform().Position(), rest);
}

INSTANTIATE_TEST_SUITE_P(Physics, RestTest,
                         ::testing::Values(RestCase{"Sphere", [](GameObject& o) { AddSphere(o, 0.5f); },
                                                    Quaternion::Identity(), 0.5f},
                                           RestCase{"Box",
                                                    [](GameObject& o) {
                                                      AddBox(o, {1, 2, 1});
                                                    },
                                                    Quaternion::Identity(), 1.0f},
                                           // A box turned 45 degrees about z stands on an edge: half its diagonal up.
                                           RestCase{"TurnedBox",
                                                    [](GameObject& o) {
                                                      AddBox(o, {1, 1, 1});
                                                    },
                                                    Quaternion::Euler(0, 0, 45), std::sqrt(0.5f)},
                                           RestCase{"UprightCapsule",
                                                    [](GameObject& o) {
                                                      auto& capsule = o.AddComponent<CapsuleCollider>();
                                                      capsule.radius = 0.25f;
                                                      capsule.height = 2;
                                                    },
                                                    Quaternion::Identity(), 1.0f},
                                           RestCase{"LyingCapsule",
                                                    [](GameObject& o) {
                                                      auto& capsule = o.AddComponent<CapsuleCollider>();
                                                      capsule.radius = 0.25f;
                                                      capsule.height = 2;
                                                      capsule.direction = 0;
                                                    },
                                                    Quaternion::Identity(), 0.25f},
                                           RestCase{"ScaledSphere",
                                                    [](GameObject& o) {
                                                      o.GetTransform().SetLocalScale({2, 2, 2});
                                                      AddSphere(o, 0.5f);
                                                    },
                                                    Quaternion::Identity(), 1.0f}),
                         [](const auto& info) { return info.param.name; });

// A sleeping body whose support goes away wakes and falls.
TEST(Simulation, SleepingBodyFallsWhenItsSupportIsDisabled) {
  std::unique_ptr<Runtime> holder;
  Runtime& rt = FreshRuntime(holder);
  rt.GetService<PhysicsWorld>().SetGroundPlane(true, -5);
  GameObject& shelf = MakeObject(rt, "Shelf", {0, -0.5f, 0});
  auto& shelfBox = AddBox(shelf, {4, 1, 4});
  GameObject& ball = MakeObject(rt, "Ball", {0, 1, 0});
  AddSphere(ball, 0.5f);
  Rigidbody& body = AddBody(ball);
  rt.StepSeconds(2, kStep);
  ASSERT_TRUE(body.IsSleeping());
  shelfBox.SetEnabled(false);
  rt.StepSeconds(2, kStep);
  EXPECT_NEAR(ball.GetTransform().Position().y, -4.5f, 1e-3f);
}

// A falling body lands on a body already resting, which carries it: a stack stays put.
TEST(Simulation, BodyComesToRestOnAnotherBody) {
  std::unique_ptr<Runtime> holder;
  Runtime& rt = FreshRuntime(holder);
  rt.GetService<PhysicsWorld>().SetGroundPlane(true, 0);
  GameObject& lower = MakeObject(rt, "Lower", {0, 0.5f, 0});
  AddBox(lower, {2, 1, 2});
  Rigidbody& lowerBody = AddBody(lower);
  lowerBody.mass = 5;
  GameObject& upper = MakeObject(rt, "Upper", {0, 3, 0});
  AddBox(upper, {1, 1, 1});
  Rigidbody& upperBody = AddBody(upper);
  rt.StepSeconds(4, kStep);
  EXPECT_NEAR(lower.GetTransform().Position().y, 0.5f, 0.02f);
  EXPECT_NEAR(upper.GetTransform().Position().y, 1.5f, 0.03f);
  EXPECT_TRUE(lowerBody.IsSleeping());
  EXPECT_TRUE(upperBody.IsSleeping());
}

// The parts of a ragdoll are separate bodies even though they are nested in the hierarchy:
// moving the root body neither drags a part along nor makes it fall twice as fast.
TEST(Simulation, NestedBodiesMoveIndependently) {
  std::unique_ptr<Runtime> holder;
  Runtime& rt = FreshRuntime(holder);
  rt.GetService<PhysicsWorld>().SetGroundPlane(true, 0);
  GameObject& root = MakeObject(rt, "Pedestrian", {0, 3, 0});
  AddSphere(root, 0.5f);
  Rigidbody& rootBody = AddBody(root);
  GameObject& arm = MakeObject(rt, "Arm", {1, 3, 0}, "Untagged", "Default", &root.GetTransform());
  AddSphere(arm, 0.5f);
  AddBody(arm);
  rootBody.AddForce({4, 0, 0}, ForceMode::VelocityChange);
  rt.StepFrames(25, kStep);  // 0.5 s of free fall: about 1.2 m
  EXPECT_NEAR(root.GetTransform().Position().y, arm.GetTransform().Position().y, 1e-4f);
  EXPECT_NEAR(arm.GetTransform().Position().y, 3 - 0.5f * 9.81f * 0.25f, 0.06f);
  EXPECT_NEAR(arm.GetTransform().Position().x, 1, 1e-4f);
  rt.StepSeconds(3, kStep);
  EXPECT_NEAR(root.GetTransform().Position().y, 0.5f, 1e-3f);
  EXPECT_NEAR(arm.GetTransform().Position().y, 0.5f, 1e-3f);
  EXPECT_NEAR(arm.GetTransform().Position().x, 1, 1e-4f);
  EXPECT_GT(root.GetTransform().Position().x, 2);
}

// No physics step runs at time scale 0, so nothing falls.
TEST(Simulation, FrozenTimeStopsTheWorld) {
  std::unique_ptr<Runtime> holder;
  Runtime& rt = FreshRuntime(holder);
  GameObject& ball = MakeObject(rt, "Ball", {0, 3, 0});
  AddSphere(ball, 0.5f);
  AddBody(ball);
  rt.SetTimeScale(0);
  rt.StepFrames(30, kStep);
  EXPECT_EQ(ball.GetTransform().Position(), (Vector3{0, 3, 0}));
}

}  // namespace
}  // namespace Engine::testing
