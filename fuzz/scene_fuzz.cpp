// The scene loader: any text loads as a scene (every game type registered, assets from the
// game's assets) or fails with a SceneFileError; a loaded scene is destroyed again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "apps/tolgame/type_list.h"
#include "platform/core/log.h"
#include "platform/core/runtime.h"
#include "platform/serial/asset_cache.h"
#include "platform/serial/component_registry.h"
#include "platform/serial/scene_fields.h"
#include "platform/serial/scene_reader.h"
#include "temp_folder.h"

// The game's types, built once and copied into each input's runtime.
Engine::TypeRegistry& GameTypes() {
  static Engine::TypeRegistry types;
  return types;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TolGame::RegisterAllTypes(GameTypes());
  Engine::Log::SetStderrEnabled(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Engine::Runtime runtime(Engine::RuntimeOptions{FuzzSupport::TempFolder("scene"), Engine::ClockKind::Virtual});
  Engine::TypesOf(runtime) = GameTypes();
  runtime.GetService<Engine::AssetCache>().SetRoot(TOL_ASSETS_DIR);
  try {
    Engine::LoadSceneText(runtime, "fuzz.scene.json", text);
  } catch (const Engine::SceneFileError&) {
  }
  return 0;
}
