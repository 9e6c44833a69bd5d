// The broad phase finds every touching pair, and only those, however the colliders are laid out:
// along either ground axis, stacked, on a collider hundreds of times their size, or crowded.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/physics/physics_scene.h"

namespace Engine::testing {
namespace {

struct Layout {
  const char* name;
  // Where sphere i of `count` (radius 0.5) stands.
  std::function<Vector3(int i)> at;
  // Whether spheres i < j touch there.
  std::function<bool(int i, int j)> touch;
  bool onHugeFloor = false;  // a static trigger box 1000 x 1 x 1000 under them all
};

class BroadPhase : public ::testing::TestWithParam<Layout> {};

constexpr int kCount = 40;

TEST_P(BroadPhase, FindsExactlyTheTouchingPairs) {
  const Layout& layout = GetParam();
  Runtime rt;
  rt.SetFixedDeltaTime(static_cast<float>(kStep));
  std::vector<std::string> log;
  for (int i = 0; i < kCount; ++i) {
    GameObject& ball = MakeObject(rt, "b" + std::to_string(i), layout.at(i));
    AddSphere(ball, 0.5f, /*trigger=*/true);
    AddBody(ball, /*kinematic=*/true);
    ball.AddComponent<ContactRecorder>(log);
  }
  if (layout.onHugeFloor) {
    GameObject& floor = MakeObject(rt, "floor", {0, -0.9f, 0});
    AddBox(floor, {1000, 1, 1000}, /*trigger=*/true);
  }
  rt.Step(kStep);

  std::set<std::string> expected;
  for (int i = 0; i < kCount; ++i) {
    for (int j = 0; j < kCount; ++j)
      if (i != j && layout.touch(std::min(i, j), std::max(i, j)))
        expected.insert("b" + std::to_string(i) + " enter b" + std::to_string(j) + " [Untagged]");
    if (layout.onHugeFloor) expected.insert("b" + std::to_string(i) + " enter floor [Untagged]");
  }
  const std::set<std::string> seen(log.begin(), log.end());
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(log.size(), seen.size()) << "a pair was told twice";
}

bool Neighbours(int i, int j) { return j == i + 1; }
bool Nobody(int, int) { return false; }

INSTANTIATE_TEST_SUITE_P(Layouts, BroadPhase,
                         ::testing::Values(Layout{"row_along_x",
                                                  [](int i) {
                                                    return Vector3{0.9f * i, 0, 0};
                                                  },
                                                  Neighbours},
                                           Layout{"column_along_z",
                                                  [](int i) {
                                                    return Vector3{0, 0, 0.9f * i};
                                                  },
                                                  Neighbours},
                                           Layout{"stack_along_y",
                                                  [](int i) {
                                                    return Vector3{0, 0.9f * i, 0};
                                                  },
                                                  Neighbours},
                                           Layout{"diagonal",
                                                  [](int i) {
                                                    return Vector3{0.6f * i, 0, 0.6f * i};
                                                  },
                                                  Neighbours},
                                           // Rows of five along x, rows 3 apart along z (the ragdoll benchmark's grid):
                                           // only the neighbours within a row touch.
                                           Layout{"grid_rows",
                                                  [](int i) {
                                                    return Vector3{0.9f * (i % 5), 0, 3.0f * (i / 5)};
                                                  },
                                                  [](int i, int j) { return j == i + 1 && i / 5 == j / 5; }},
                                           Layout{"spread_on_a_huge_floor",
                                                  [](int i) {
                                                    return Vector3{10.0f * (i % 7) - 30, 0, 7.0f * i - 140};
                                                  },
                                                  Nobody, true},
                                           // All in one place: every pair touches.
                                           Layout{"crowd",
                                                  [](int i) {
                                                    return Vector3{0.01f * i, 0, 0};
                                                  },
                                                  [](int, int) { return true; }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Engine::testing
