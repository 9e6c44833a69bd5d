#pragma once
// Reading scene files and object templates (formats: docs/file-formats.md).
//
// Loading is all-or-nothing. A file is first read and validated completely without touching
// the scene (components are checked on stand-alone instances, references against the file's
// own ids, assets loaded into the cache); only a file without problems is then built. A file
// with problems throws SceneFileError listing each one as "<file>: <JSON path>: <message>",
// leaves no object behind and adds nothing to the asset cache.

#include "platform/core/object_template.h"
#include "platform/core/runtime.h"
#include "platform/serial/asset_cache.h"
#include "platform/serial/scene_fields.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Engine {

/// What one scene file (or template copy) created.
struct LoadedScene {
  std::vector<GameObject*> roots;         ///< top-level objects, in file order
  std::map<long long, GameObject*> byId;  ///< every object by its id in the file
};

/// Loads the scene file `path` (relative to the runtime's asset root) into `runtime`; creation
/// hooks run once every object exists with its fields set. Throws SceneFileError.
LoadedScene LoadSceneFile(Runtime& runtime, std::string_view path);
/// Same for scene-file text; `fileName` is how messages name it.
LoadedScene LoadSceneText(Runtime& runtime, std::string_view fileName, std::string_view text);
/// Checks a scene file without building it (its assets are loaded into the cache).
void ValidateSceneFile(Runtime& runtime, std::string_view path);

/// The object template at `path` (a *.template.json file), loaded and validated once per
/// runtime and shared through its AssetCache. Throws SceneFileError.
std::shared_ptr<ObjectTemplate> LoadObjectTemplate(Runtime& runtime, std::string_view path);

namespace detail {
/// Parses scene-file JSON; throws SceneFileError "<file>: /: <reason>".
nlohmann::json ParseSceneDocument(std::string_view file, std::string_view text);
/// Registers the object-template asset kind (*.template.json) in `types` (again changes
/// nothing); the reader's entry points call it, so the asset cache needs no knowledge of the
/// reader.
void RegisterObjectTemplateKind(TypeRegistry& types);
}  // namespace detail

}  // namespace Engine
