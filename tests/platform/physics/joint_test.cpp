// Ball joints: two bodies stay at their anchor under a large force, a body hangs from the
// world, the swing limit holds, a thrown ragdoll lands as one figure, and joints load from
// scene files.

#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/physics/physics_types.h"
#include "platform/serial/component_registry.h"
#include "platform/serial/scene_loader.h"
#include "tests/fixtures/physics/ragdoll.h"
#include "tests/platform/physics/physics_scene.h"

namespace Engine::testing {
namespace {

Runtime& FreshRuntime(std::unique_ptr<Runtime>& holder) {
  holder = std::make_unique<Runtime>();
  holder->SetFixedDeltaTime(static_cast<float>(kStep));
  return *holder;
}

// What the other side of the joint is.
enum class Partner { DynamicBody, KinematicBody, World };

struct HoldCase {
  const char* name;
  Partner partner;
  Vector3 force;  // newtons on the pushed body for one physics step
};

class JointHoldTest : public ::testing::TestWithParam<HoldCase> {};

// A 1 kg ball joined at a point one unit to its side is pushed with a force that would fling a
// free body at 100 m/s; through every step of its flight the anchor points stay together.
TEST_P(JointHoldTest, KeepsTheAnchorsTogetherUnderALargeForce) {
  const HoldCase c = GetParam();
  std::unique_ptr<Runtime> holder;
  Runtime& rt = FreshRuntime(holder);
  GameObject& ball = MakeObject(rt, "Ball", {0, 5, 0});
  AddSphere(ball, 0.25f);
  Rigidbody& ballBody = AddBody(ball);
  BallJoint& joint = ball.AddComponent<BallJoint>();
  joint.anchor = {1, 0, 0};

  GameObject* partner = nullptr;
  if (c.partner != Partner::World) {
    partner = &MakeObject(rt, "Partner", {2, 5, 0});
    AddSphere(*partner, 0.25f);
    Rigidbody& body = AddBody(*partner, c.partner == Partner::KinematicBody);
    joint.connectedBody = Ref<Rigidbody>(&body);
  }
  const Vector3 partnerStart = partner ? partner->GetTransform().Position() : Vector3{};
  rt.Step(kStep);  // the joint takes its rest pose
  ASSERT_TRUE(joint.IsSetUp());
  const Vector3 anchorStart = ball.GetTransform().TransformPoint(joint.anchor);

  ballBody.AddForce(c.force, ForceMode::Force);
  float worst = 0;
  for (int frame = 0; frame < 150; ++frame) {
    rt.Step(kStep);
    worst = std::max(worst, joint.AnchorError());
    const Vector3 p = ball.GetTransform().Position();
    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
  }
  EXPECT_LT(worst, 1e-3f);
  // The ball is still one unit from the joint point, wherever the joint has gone.
  const Vector3 anchorNow = ball.GetTransform().TransformPoint(joint.anchor);
  EXPECT_NEAR((anchorNow - ball.GetTransform().Position()).Magnitude(), 1.0f, 1e-3f);
  switch (c.partner) {
    case Partner::DynamicBody:
      // The partner was dragged along: the pair flew off together.
      EXPECT_GT((partner->GetTransform().Position() - partnerStart).Magnitude(), 1.0f);
      break;
    case Partner::KinematicBody:
      EXPECT_EQ(partner->GetTransform().Position(), partnerStart);
      EXPECT_NEAR((anchorNow - anchorStart).Magnitude(), 0.0f, 1e-3f);
      break;
    case Partner::World:
      EXPECT_NEAR((anchorNow - anchorStart).Magnitude(), 0.0f, 1e-3f);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Joints, JointHoldTest,
                         ::testing::Values(HoldCase{"DynamicPartnerUp", Partner::DynamicBody, {0, 5000, 0}},
                                           HoldCase{"DynamicPartnerAlongTheJoint", Partner::DynamicBody, {-5000, 0, 0}},
                                           HoldCase{"KinematicPartner", Partner::KinematicBody, {0, 2000, 2000}},
                                           HoldCase{"WorldPoint", Partner::World, {0, 0, 5000}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A bar hanging from the world by its end swings under a sideways push, but never further
// than its limit from where it hung.
TEST(Joints, SwingLimitHoldsTheAxisInsideItsCone) {
  std::unique_ptr<Runtime> holder;
  Runtime& rt = FreshRuntime(holder);
  GameObject& bar = MakeObject(rt, "Bar", {0, 4, 0});
  AddBox(bar, {0.1f, 1, 0.1f});
  Rigidbody& body = AddBody(bar);
  BallJoint& joint = bar.AddComponent<BallJoint>();
  joint.anchor = {0, 0.5f, 0};
  joint.axis = {0, 1, 0};
  joint.swingLimit = 30;
  rt.Step(kStep);
  body.AddForce({3000, 0, 0}, ForceMode::Force);
  float widest = 0;
  for (int frame = 0; frame < 200; ++frame) {
    rt.Step(kStep);
    widest = std::max(widest, Vector3::Angle(bar.GetTransform().Up(), Vector3::Up()));
    ASSERT_LT(joint.AnchorError(), 1e-3f) << "frame " << frame;
  }
  EXPECT_GT(widest, 25.0f) << "the push should have swung it to its limit";
  EXPECT_LT(widest, 30.5f);
}

// A ragdoll thrown hard lands as one figure: every joint holds through the flight and the
// landing, and the parts end up lying on the ground within one figure's reach of the pelvis.
// Without joints the same push throws only the pelvis away.
TEST(Joints, ThrownRagdollLandsAsOneFigure) {
  for (bool jointed : {true, false}) {
    SCOPED_TRACE(jointed ? "jointed" : "free");
    std::unique_ptr<Runtime> holder;
    Runtime& rt = FreshRuntime(holder);
    rt.GetService<PhysicsWorld>().SetGroundPlane(true, 0);
    Fixtures::Ragdoll doll = Fixtures::BuildRagdoll(rt, "Doll", {0, 1.0f, 0}, jointed);
    rt.Step(kStep);
    doll.bodies[0]->AddForce((Vector3::Up() + Vector3::Forward()) * 2000, ForceMode::Force);
    float worst = 0;
    for (int frame = 0; frame < 250; ++frame) {
      rt.Step(kStep);
      for (const BallJoint* j : doll.joints) worst = std::max(worst, j->AnchorError());
    }
    float atRest = 0;
    for (const BallJoint* j : doll.joints) atRest = std::max(atRest, j->AnchorError());
    float farthest = 0;
    const Vector3 pelvis = doll.Root().GetTransform().Position();
    for (const GameObject* part : doll.parts) {
      const Vector3 p = part->GetTransform().Position();
      ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
      EXPECT_GE(p.y, 0.0f) << part->Name() << " sank into the ground";
      farthest = std::max(farthest, (p - pelvis).Magnitude());
    }
    EXPECT_GT(pelvis.z, 1.0f) << "the push should have carried the pelvis away";
    if (jointed) {
      // The ground pushes the landing parts without regard to the joints; the joints may open
      // by a few millimetres in the steps of impact and close again.
      EXPECT_LT(worst, 1e-2f);
      EXPECT_LT(atRest, 1e-3f);
      EXPECT_LT(farthest, 1.2f);
    } else {
      EXPECT_GT(farthest, 1.5f);
    }
  }
}

// A scene file joins two bodies; the loaded joint refers to the other body and holds.
TEST(Joints, LoadFromASceneFile) {
  std::unique_ptr<Runtime> holder;
  Runtime& rt = FreshRuntime(holder);
  RegisterPhysicsTypes(TypesOf(rt));
  const LoadedScene scene = LoadSceneText(rt, "joint.scene.json", R"({"objects": [
    {"id": 1, "name": "Upper", "transform": {"position": [0, 3, 0]},
     "components": [{"type": "SphereCollider", "fields": {"radius": 0.2}},
                    {"type": "Rigidbody", "fields": {"isKinematic": true}}]},
    {"id": 2, "name": "Lower", "transform": {"position": [0, 2, 0]},
     "components": [{"type": "SphereCollider", "fields": {"radius": 0.2}},
                    {"type": "Rigidbody", "fields": {"mass": 2}},
                    {"type": "BallJoint", "fields": {
                       "connectedBody": {"ref": 1, "component": "Rigidbody"},
                       "anchor": [0, 0.5, 0], "axis": [0, 1, 0], "swingLimit": 45}}]}]})");
  GameObject& lower = *scene.byId.at(2);
  auto* joint = lower.GetComponent<BallJoint>();
  ASSERT_NE(joint, nullptr);
  EXPECT_EQ(joint->connectedBody.Get(), scene.byId.at(1)->GetComponent<Rigidbody>());
  EXPECT_FLOAT_EQ(joint->swingLimit, 45);
  rt.StepSeconds(2, kStep);
  // Hanging from the kinematic body, the lower one neither falls nor stretches the joint.
  EXPECT_NEAR(lower.GetTransform().Position().y, 2.0f, 1e-3f);
  EXPECT_LT(joint->AnchorError(), 1e-3f);
}

}  // namespace
}  // namespace Engine::testing
