// The physics world's lists across removals: unregistering leaves a gap that the next read
// closes, so a scene unload costs time in proportion to its objects; what callers see must
// stay the registration order, with nothing removed visible to a query made right away.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/physics/physics_scene.h"

namespace Engine::testing {
namespace {

template <class T>
std::vector<std::string> Names(const std::vector<T*>& list) {
  std::vector<std::string> names;
  for (const T* item : list) names.push_back(item->GetGameObject().Name());
  return names;
}

struct RemovalCase {
  std::string name;
  // Runs on the five objects A..E (each with a box and a kinematic body).
  void (*change)(Runtime& runtime, std::vector<GameObject*>& objects);
  std::vector<std::string> colliders;
  std::vector<std::string> bodies;
};

class RegistrationTest : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(RegistrationTest, ListsKeepTheRegistrationOrder) {
  Runtime rt;
  std::vector<GameObject*> objects;
  for (const char* name : {"A", "B", "C", "D", "E"}) {
    GameObject& object = MakeObject(rt, name, {static_cast<float>(objects.size()) * 3, 0, 0});
    AddBox(object, {1, 1, 1});
    AddBody(object, true, false);
    objects.push_back(&object);
  }
  GetParam().change(rt, objects);
  const PhysicsWorld& world = rt.GetService<PhysicsWorld>();
  EXPECT_EQ(Names(world.Colliders()), GetParam().colliders);
  EXPECT_EQ(Names(world.Bodies()), GetParam().bodies);
  rt.StepFrames(2, kStep);  // a step over the closed lists
  EXPECT_EQ(Names(world.Colliders()), GetParam().colliders);
}

const RemovalCase kRemovals[] = {
    {"DestroyedInTheMiddle",
     [](Runtime& rt, std::vector<GameObject*>& o) {
       rt.Destroy(*o[1]);
       rt.Destroy(*o[3]);
       rt.Step(0);
     },
     {"A", "C", "E"},
     {"A", "C", "E"}},
    {"ReEnabledGoesLast",
     [](Runtime&, std::vector<GameObject*>& o) {
       o[2]->GetComponent<Collider>()->SetEnabled(false);
       o[2]->GetComponent<Collider>()->SetEnabled(true);
     },
     {"A", "B", "D", "E", "C"},
     {"A", "B", "C", "D", "E"}},
    {"DeactivatedAndDestroyed",
     [](Runtime& rt, std::vector<GameObject*>& o) {
       o[0]->SetActive(false);
       rt.Destroy(*o[4]);
       rt.Step(0);
       o[0]->SetActive(true);
     },
     {"B", "C", "D", "A"},
     {"B", "C", "D", "A"}},
    {"SceneCleared",
     [](Runtime& rt, std::vector<GameObject*>& o) {
       for (GameObject* object : o) rt.Destroy(*object);
       rt.Step(0);
       AddBox(MakeObject(rt, "F", {0, 0, 0}), {1, 1, 1});
     },
     {"F"},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Physics, RegistrationTest, ::testing::ValuesIn(kRemovals),
                         [](const auto& info) { return info.param.name; });

// A query right after a collider leaves (before any step) neither sees it nor trips on the gap.
TEST(Registration, QueryAfterARemovalInTheSameFrameSkipsIt) {
  Runtime rt;
  AddBox(MakeObject(rt, "Near", {0, 0, 5}), {1, 1, 1});
  AddBox(MakeObject(rt, "Far", {0, 0, 10}), {1, 1, 1});
  rt.Step(kStep);
  PhysicsWorld& world = rt.GetService<PhysicsWorld>();
  rt.Find("Near")->SetActive(false);
  RaycastHit hit;
  ASSERT_TRUE(world.Raycast({0, 0, 0}, {0, 0, 1}, hit));
  EXPECT_EQ(hit.collider->GetGameObject().Name(), "Far");
  EXPECT_EQ(world.RaycastAll(Ray{{0, 0, 0}, {0, 0, 1}}).size(), 1u);
  EXPECT_EQ(Names(world.OverlapSphere({0, 0, 5}, 6)), std::vector<std::string>{"Far"});
}

}  // namespace
}  // namespace Engine::testing
