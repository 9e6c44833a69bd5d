#pragma once
// The scene the render benchmarks draw: the game's junction when its scene file carries mesh
// renderers, otherwise the busy junction fixture of the render tests (said on the output).

#include <filesystem>
#include <fstream>
#include <iterator>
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
  const auto junction = source / "assets" / "scenes" / "junction.scene.json";
  std::ifstream in(junction);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.find("\"MeshRenderer\"") != std::string::npos)
    return {source / "assets" / "scenes" / "scene_list.json", 3, "the game's junction (scene 3)"};
  return {source / "tests" / "fixtures" / "render" / "scenes" / "scene_list.json", 2,
          "the busy junction fixture (the game's junction has no meshes yet)"};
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
