// The asset reader: any text, as a settings asset, as an animator and as a material file, loads
// or fails with a SceneFileError naming the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "apps/tolgame/type_list.h"
#include "platform/core/log.h"
#include "platform/core/runtime.h"
#include "platform/serial/asset_cache.h"
#include "platform/serial/component_registry.h"
#include "platform/serial/scene_fields.h"
#include "temp_folder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Engine::Log::SetStderrEnabled(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& root = FuzzSupport::TempFolder("assets");
  // One runtime for every input: the cache is emptied before each load.
  static Engine::Runtime runtime(Engine::RuntimeOptions{root / "data", Engine::ClockKind::Virtual});
  static const bool registered = (TolGame::RegisterAllTypes(Engine::TypesOf(runtime)), true);
  (void)registered;
  auto& cache = runtime.GetService<Engine::AssetCache>();
  cache.SetRoot(root);
  for (const char* name : {"fuzz.asset.json", "fuzz.animator.json", "fuzz.material.json"}) {
    {
      std::ofstream out(root / name, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    cache.Clear();
    try {
      cache.LoadFile(name);
    } catch (const Engine::SceneFileError&) {
    }
  }
  return 0;
}
