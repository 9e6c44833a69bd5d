#pragma once
// The scene the render benchmarks draw: the game's junction (scene 3), meshes and all.

#include <filesystem>
#include <string>

#include "apps/tolgame/type_list.h"
#include "platform/core/runtime.h"
#include "platform/device/device.h"
#include "platform/device/device_profile.h"
#include "platform/serial/component_registry.h"
#include "platform/serial/scene_loader.h"

namespace Bench {

struct JunctionChoice {
  std::filesystem::path list;
  int scene = 0;
  std::string label;
};

inline JunctionChoice ChooseJunction() {
  const std::filesystem::path source = TOL_SOURCE_DIR;
  return {source / "assets" / "scenes" / "scene_list.json", 3, "the game's junction (scene 3)"};
}

/// Fills `runtime` with the chosen junction on a 1080×1920 phone and steps past its first frame.
inline void LoadJunction(Engine::Runtime& runtime, const JunctionChoice& choice) {
  TolGame::RegisterAllTypes(Engine::TypesOf(runtime));
  const std::filesystem::path source = TOL_SOURCE_DIR;
  runtime.AddService<Engine::Device>(runtime, Engine::LoadDeviceProfile(source / "tests" / "fixtures" / "render" /
                                                                        "devices" / "phone_1080x1920.json"));
  Engine::InstallSceneList(runtime, choice.list);
  runtime.LoadScene(choice.scene);
  runtime.Step(1.0 / 60);
}

}  // namespace Bench
