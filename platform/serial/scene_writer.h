#pragma once
// Writing live objects back in scene-file form.

#include "platform/core/game_object.h"
#include "platform/serial/asset_cache.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace Engine {

/// The objects under `roots` in scene-file form ({"objects": [...]}) with ids numbered in
/// order from 1; references to objects outside the subtrees are written as null. Component
/// types without a registration in `types` are left out. `cache` names assets (null: empty paths).
nlohmann::json WriteSceneObjects(const TypeRegistry& types, const std::vector<GameObject*>& roots,
                                 const AssetCache* cache);

}  // namespace Engine
