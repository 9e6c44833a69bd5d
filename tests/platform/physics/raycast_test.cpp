// Ray casts and overlap queries against a fixed row of colliders on different layers.

#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/platform/physics/physics_scene.h"

namespace Engine::testing {
namespace {

// Along +z from the origin: Hidden (1.5, "Ignore Raycast"), Off and Asleep (disabled collider,
// inactive object; MouseControl), Near (4.5, Default), Ghost (6.5, trigger, MouseControl),
// Surface (9.5..10.5, MouseControl), Ball (14, MouseControl), Pill (capsule along x, 19.5,
// MouseControl); along +x: Tilted (a cube turned 30 degrees about y at x = 10).
class RaycastTest : public ::testing::Test {
 protected:
  // Runs before each test on a fixture with its own runtime, so a test may move or disable objects
  // without affecting the others. The row is arranged so that a collider wrongly seen by a query
  // is nearer than the right answer.
  void SetUp() override {
    AddBox(MakeObject(rt, "Hidden", {0, 0, 2}, "Untagged", "Ignore Raycast"), {1, 1, 1});
    // Its front face at z = 2.5 is the nearest on the MouseControl layer, so a query that ignored
    // the enabled flag would return this one.
    AddBox(MakeObject(rt, "Off", {0, 0, 3}, "Untagged", "MouseControl"), {1, 1, 1}).SetEnabled(false);
    GameObject& asleep = MakeObject(rt, "Asleep", {0, 0, 3.5f}, "Untagged", "MouseControl");
    AddBox(asleep, {1, 1, 1});
    asleep.SetActive(false);
    AddBox(MakeObject(rt, "Near", {0, 0, 5}), {1, 1, 1});
    // The only trigger in the row. It stands in front of Surface on the same layer, so the trigger
    // setting alone decides which of the two is hit first.
    AddBox(MakeObject(rt, "Ghost", {0, 0, 7}, "Untagged", "MouseControl"), {1, 1, 1}, true);
    AddBox(MakeObject(rt, "Surface", {0, 0, 10}, "Untagged", "MouseControl"), {4, 4, 1});
    AddSphere(MakeObject(rt, "Ball", {0, 0, 15}, "Untagged", "MouseControl"), 1);
    // Direction 0 lays the capsule along x. Height 3 includes the caps, so their centres are at x
    // = -1 and x = 1 and the ends at -1.5 and 1.5.
    auto& pill = MakeObject(rt, "Pill", {0, 0, 20}, "Untagged", "MouseControl").AddComponent<CapsuleCollider>();
    pill.radius = 0.5f;
    pill.height = 3;
    pill.direction = 0;
    GameObject& tilted = MakeObject(rt, "Tilted", {10, 0, 0});
    // The turn moves the point where a ray along x meets the face to 10 - 0.5 / cos 30, about
    // 9.42, instead of 9.5.
    tilted.GetTransform().SetEulerAngles({0, 30, 0});
    AddBox(tilted, {1, 1, 1});
  }
  Runtime rt;
};

// Distance and normal are checked only when a collider is expected.
struct RayCase {
  std::string name;
  Vector3 origin;
  Vector3 direction;
  float maxDistance;
  std::uint32_t mask;
  QueryTriggers triggers;
  std::string expected;  // "" = no hit
  float distance;
  Vector3 normal;
};

// Leaves out Hidden, Near and Tilted, which are on other layers.
const std::uint32_t kMouse = LayerMask({"MouseControl"});
const float kInf = Mathf::Infinity;
const Vector3 kFwd{0, 0, 1};
const Vector3 kFacing{0, 0, -1};

TEST_F(RaycastTest, HitsTheNearestColliderTheQueryCanSee) {
  // The capsule distances follow from its round section. For the cap, x = 1.2 is 0.2 from the
  // cap's centre, so the surface is sqrt(0.25 - 0.04) = 0.458 before z = 20 and the ray from 17
  // travels 2.542. For the side, y = 0.3 gives sqrt(0.25 - 0.09) = 0.4, a distance of 2.6 and the
  // normal (0, 0.6, -0.8).
  const RayCase cases[] = {
      {"NearestOnAskedLayer", {}, kFwd, kInf, kMouse, QueryTriggers::Ignore, "Surface", 9.5f, kFacing},
      {"TriggersHitByDefault", {}, kFwd, kInf, kMouse, QueryTriggers::UseGlobal, "Ghost", 6.5f, kFacing},
      {"DefaultMaskSkipsIgnoreRaycast",
       {},
       kFwd,
       kInf,
       DefaultRaycastLayers(),
       QueryTriggers::UseGlobal,
       "Near",
       4.5f,
       kFacing},
      {"IgnoreRaycastWhenAsked",
       {},
       kFwd,
       kInf,
       LayerMask({"Ignore Raycast"}),
       QueryTriggers::UseGlobal,
       "Hidden",
       1.5f,
       kFacing},
      {"NothingOnOtherLayer", {}, kFwd, kInf, LayerMask({"Water"}), QueryTriggers::UseGlobal, "", 0, {}},
      {"MaxDistanceShortOfTarget", {}, kFwd, 9.4f, kMouse, QueryTriggers::Ignore, "", 0, {}},
      {"MaxDistanceJustReaches", {}, kFwd, 9.6f, kMouse, QueryTriggers::Ignore, "Surface", 9.5f, kFacing},
      {"UnnormalisedDirection", {0, 0, 12}, {0, 0, 7}, kInf, kMouse, QueryTriggers::Ignore, "Ball", 2, kFacing},
      {"StartingInsideSkipsThatCollider", {0, 0, 10}, kFwd, kInf, kMouse, QueryTriggers::Ignore, "Ball", 4, kFacing},
      {"CapsuleCap",
       {1.2f, 0, 17},
       kFwd,
       kInf,
       kMouse,
       QueryTriggers::Ignore,
       "Pill",
       3 - std::sqrt(0.21f),
       Vector3{0.4f, 0, -std::sqrt(0.21f) / 0.5f}},
      {"CapsuleSide",
       {0.5f, 0.3f, 17},
       kFwd,
       kInf,
       kMouse,
       QueryTriggers::Ignore,
       "Pill",
       3 - std::sqrt(0.16f),
       Vector3{0, 0.6f, -0.8f}},
      {"TurnedBoxFace",
       {},
       {1, 0, 0},
       kInf,
       kAllLayers,
       QueryTriggers::UseGlobal,
       "Tilted",
       10 - 0.5f / std::cos(30 * Mathf::Deg2Rad),
       Vector3{-std::cos(30 * Mathf::Deg2Rad), 0, 0.5f}},
      {"PointingAway", {}, {0, 0, -1}, kInf, kAllLayers, QueryTriggers::UseGlobal, "", 0, {}},
      {"ZeroDirection", {}, {}, kInf, kAllLayers, QueryTriggers::UseGlobal, "", 0, {}},
  };
  for (const RayCase& c : cases) {
    SCOPED_TRACE(c.name);
    RaycastHit hit;
    // No real hit has a negative distance, so this value shows whether a miss wrote to the hit.
    hit.distance = -1;
    const bool any = Physics::Raycast(Ray(c.origin, c.direction), hit, c.maxDistance, c.mask, c.triggers);
    if (c.expected.empty()) {
      EXPECT_FALSE(any);
      EXPECT_EQ(hit.distance, -1) << "a miss must leave the hit untouched";
      continue;
    }
    // Stops the test here, because the next line would otherwise follow the collider pointer of a
    // hit that was never filled in.
    ASSERT_TRUE(any);
    EXPECT_EQ(hit.collider->Name(), c.expected);
    EXPECT_NEAR(hit.distance, c.distance, 1e-4f);
    // Distances are in world units whatever the length of the direction: from z = 12 along (0, 0,
    // 7) the ball's front at 14 is 2 away, not 2/7. Either form of closeness is enough.
    EXPECT_TRUE(Approximately(hit.point, c.origin + c.direction.Normalized() * c.distance) ||
                Vector3::Distance(hit.point, c.origin + c.direction.Normalized() * c.distance) < 1e-4f);
    EXPECT_LT(Vector3::Distance(hit.normal, c.normal), 1e-4f);
  }
}

// Casts see transforms as they stand now, without waiting for a physics step.
TEST_F(RaycastTest, SeesAColliderMovedThisFrame) {
  GameObject* surface = rt.Find("Surface");
  // The near face is now at 29.5, which is 4.5 from the ray's start at 25. That start lies beyond
  // the rest of the row, so a cast using the old position would hit nothing.
  surface->GetTransform().SetPosition({0, 0, 30});
  RaycastHit hit;
  ASSERT_TRUE(Physics::Raycast(Ray({0, 0, 25}, kFwd), hit, kInf, kMouse, QueryTriggers::Ignore));
  EXPECT_EQ(hit.collider, surface->GetComponent<Collider>());
  EXPECT_NEAR(hit.distance, 4.5f, 1e-4f);
  EXPECT_EQ(hit.GetTransform(), &surface->GetTransform());
}

TEST_F(RaycastTest, RaycastAllListsEveryHitNearestFirst) {
  std::string names;
  // The trigger argument is left at its default, which includes Ghost. Near is filtered by the
  // mask, and Off and Asleep must not appear although the ray passes through where they stand.
  for (const RaycastHit& h : rt.GetService<PhysicsWorld>().RaycastAll(Ray({}, kFwd), kInf, kMouse))
    names += h.collider->Name() + " ";
  EXPECT_EQ(names, "Ghost Surface Ball Pill ");
}

TEST_F(RaycastTest, OverlapSphereFindsCollidersItTouches) {
  std::string names;
  // The sphere spans z from 7.45 to 9.55, so it reaches 0.05 into Ghost, whose back is at 7.5, and
  // 0.05 into Surface, whose front is at 9.5.
  for (Collider* c : Physics::OverlapSphere({0, 0, 8.5f}, 1.05f, kAllLayers)) names += c->Name() + " ";
  EXPECT_EQ(names, "Ghost Surface ");
  // Ignoring triggers drops Ghost and leaves Surface alone.
  EXPECT_TRUE(Physics::OverlapSphere({0, 0, 8.5f}, 1.05f, kAllLayers, QueryTriggers::Ignore).size() == 1);
}

}  // namespace
}  // namespace Engine::testing
