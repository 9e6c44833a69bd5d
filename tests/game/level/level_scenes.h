#pragma once
// Runs the level fixture scenes (tests/fixtures/level) in a runtime of the test's own, on the
// virtual clock, and reads what they show.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game/level/level_types.h"
#include "platform/animation/animation_types.h"
#include "platform/core/runtime.h"
#include "platform/input/input.h"
#include "platform/serial/component_registry.h"
#include "platform/serial/scene_loader.h"
#include "platform/ui/canvas_group.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/ui_types.h"
#include "tests/fixtures/level/level_outcome_buttons.h"

namespace LevelTests {

/// Frame step of the tests: 1/16 s, exact in binary, so times add up without rounding.
inline constexpr double kDt = 1.0 / 16.0;

/// A scene list file of the level fixtures ("scene_list.json", "sequencer_list.json", ...).
inline std::filesystem::path FixtureList(std::string_view name, std::string_view folder = "") {
  std::filesystem::path root = std::filesystem::path(TOL_FIXTURES_DIR) / "level";
  if (!folder.empty()) root /= folder;
  return root / "scenes" / name;
}

/// Registers every type the level fixture scenes name into `registry`; repeatable.
inline void RegisterFixtureTypes(Engine::TypeRegistry& registry) {
  Engine::RegisterUiTypes(registry);
  Engine::RegisterAnimationTypes(registry);
  RegisterLevelTypes(registry);
  RegisterLevelFixtureTypes(registry);
}

/// A runtime with one fixture scene list installed; records every scene load.
class SceneRun {
 public:
  /// One scene load: its number and the scaled game time at which it was carried out.
  struct Load {
    int scene;
    double time;
    bool operator==(const Load&) const = default;
  };

  explicit SceneRun(std::string_view list, Engine::RuntimeOptions options = {}) : runtime(std::move(options)) {
    RegisterFixtureTypes(Engine::TypesOf(runtime));
    Engine::InstallSceneList(runtime, FixtureList(list));
    runtime.SceneLoaded.Add([this](int scene, const std::string&) { loads.push_back({scene, runtime.Time().time}); });
  }

  /// Loads scene `number` and steps the frame that builds it and runs its start hooks.
  void Open(int number) {
    runtime.LoadScene(number);
    runtime.Step(kDt);
  }

  /// Scaled seconds since `since` (a value of Now()).
  double Since(double since) const { return runtime.Time().time - since; }
  double Now() const { return runtime.Time().time; }

  /// The object called `name` (active in the hierarchy); fails the test when missing.
  Engine::GameObject& Object(std::string_view name) const {
    Engine::GameObject* object = runtime.Find(name);
    if (object == nullptr) ADD_FAILURE() << "no object " << name;
    return *object;
  }
  float Alpha(std::string_view name) const { return Object(name).GetComponent<Engine::CanvasGroup>()->Alpha(); }
  Engine::Vector3 Position(std::string_view name) const { return Object(name).GetTransform().Position(); }

  /// A press on the middle of `name`'s rect in the next frame and the release in the frame after.
  void Click(std::string_view name) {
    const Engine::Vector2 point = Object(name).GetComponent<Engine::RectTransform>()->ScreenRect().Center();
    auto& input = runtime.GetService<Engine::Input>();
    input.PointerDown(point);
    runtime.Step(kDt);
    input.PointerUp(point);
    runtime.Step(kDt);
  }

  Engine::Runtime runtime;
  std::vector<Load> loads;
};

}  // namespace LevelTests
