// Two runtimes in one process, each with a fixture scene loaded: their scene singletons and their
// after-first-scene-load initializers are their own. Inside a runtime's frame
// LevelController::Instance() is that runtime's presenter; a success in one loads the next scene
// there and leaves the other where it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/level/level_controller.h"
#include "platform/core/component.h"
#include "tests/game/level/level_scenes.h"

namespace LevelTests {
namespace {

// Records, each frame, which runtime the presenter that Instance() gives belongs to.
struct InstanceProbe : Engine::Component {
  std::vector<const Engine::Runtime*> seen;
  void Update() override {
    const LevelController* presenter = LevelController::Instance();
    seen.push_back(presenter == nullptr ? nullptr : &presenter->GetRuntime());
  }
};

TEST(TwoRuntimes, LoadScenesWithSingletonsOfTheirOwn) {
  SceneRun a("scene_list.json");
  SceneRun b("scene_list.json");
  // Each runtime runs its own after-first-scene-load initializers, once, as the current runtime,
  // and never the other's.
  std::vector<std::string> initialized;
  auto initializer = [&initialized](const char* name, const Engine::Runtime& owner) {
    return [&initialized, name, &owner] {
      initialized.push_back(std::string(name) + (&Engine::Runtime::Current() == &owner ? "" : " elsewhere"));
    };
  };
  a.runtime.RegisterAfterSceneLoad(initializer("A", a.runtime));
  b.runtime.RegisterAfterSceneLoad(initializer("B", b.runtime));
  a.Open(0);
  EXPECT_EQ(initialized, std::vector<std::string>{"A"});
  b.Open(3);
  EXPECT_EQ(initialized, (std::vector<std::string>{"A", "B"}));
  // The probes survive scene loads, so they watch across A's next scene too.
  auto& probeA = a.runtime.CreateObject("probe").AddComponent<InstanceProbe>();
  auto& probeB = b.runtime.CreateObject("probe").AddComponent<InstanceProbe>();
  a.runtime.DontDestroyOnLoad(probeA.GetGameObject());
  b.runtime.DontDestroyOnLoad(probeB.GetGameObject());

  LevelController* presenterA = a.runtime.FindObjectOfType<LevelController>();
  LevelController* presenterB = b.runtime.FindObjectOfType<LevelController>();
  ASSERT_NE(presenterA, nullptr);
  ASSERT_NE(presenterB, nullptr);
  ASSERT_NE(presenterA, presenterB);
  // Outside any frame the current runtime is the newest one.
  EXPECT_EQ(LevelController::Instance(), presenterB);

  presenterA->LevelSuccess.Invoke();
  // The next scene follows once the award page has been up for its reading time (a few seconds).
  for (int frame = 0; frame < 160 && a.runtime.ActiveSceneIndex() == 0; ++frame) {
    a.runtime.Step(kDt);
    b.runtime.Step(kDt);
  }
  EXPECT_EQ(a.runtime.ActiveSceneIndex(), 1) << "A's success loads A's next scene";
  EXPECT_EQ(initialized, (std::vector<std::string>{"A", "B"})) << "a later load runs no initializer";
  EXPECT_EQ(b.runtime.ActiveSceneIndex(), 3) << "B stays where it was";
  ASSERT_FALSE(probeA.seen.empty());
  ASSERT_FALSE(probeB.seen.empty());
  for (const Engine::Runtime* seen : probeA.seen) EXPECT_EQ(seen, &a.runtime);
  for (const Engine::Runtime* seen : probeB.seen) EXPECT_EQ(seen, &b.runtime);

  // A's new scene has a presenter of its own; B's is untouched.
  LevelController* nextA = a.runtime.FindObjectOfType<LevelController>();
  ASSERT_NE(nextA, nullptr);
  EXPECT_EQ(b.runtime.FindObjectOfType<LevelController>(), presenterB);
  EXPECT_EQ(LevelController::Instance(), presenterB);
}

}  // namespace
}  // namespace LevelTests
