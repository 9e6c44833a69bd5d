#include "platform/serial/object_copy.h"

#include "platform/serial/asset_cache.h"
#include "platform/serial/scene_loader.h"

namespace Engine {

GameObject& InstantiateCopy(Runtime& runtime, const GameObject& original, const Vector3& position,
                            const Quaternion& rotation, Transform* parent) {
  AssetCache& cache = runtime.GetService<AssetCache>();
  const nlohmann::json document =
      WriteSceneObjects(TypesOf(cache.GetRuntime()), {const_cast<GameObject*>(&original)}, &cache);
  // One batch around load and placement, so the copy's hooks see it where it belongs.
  Runtime::CreationBatch batch(runtime);
  const LoadedScene loaded = LoadSceneText(runtime, "copy of " + original.Name(), document.dump());
  GameObject& copy = *loaded.roots.front();
  copy.GetTransform().SetParent(parent, false);
  copy.GetTransform().SetPositionAndRotation(position, rotation);
  return copy;
}

}  // namespace Engine
