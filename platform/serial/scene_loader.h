#pragma once
// Scene files, object templates and the scene list (formats: docs/file-formats.md).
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

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Engine {

/// What one scene file (or template copy) created.
struct LoadedScene {
    std::vector<GameObject*> roots;          ///< top-level objects, in file order
    std::map<long long, GameObject*> byId;   ///< every object by its id in the file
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

/// The scene list file: {"scenes": ["scenes/a.scene.json", ...]}. Its assets root is the
/// folder above the one that holds the list (assets/scenes/scene_list.json -> assets/).
struct SceneListFile {
    std::filesystem::path root;       ///< the assets root
    std::vector<std::string> scenes;  ///< normalized scene paths, relative to `root`
};
/// Reads and checks the scene list; throws SceneFileError.
SceneListFile ReadSceneList(const std::filesystem::path& listFile);
/// The name a scene goes by: its file name without ".scene.json" ("scenes/junction.scene.json"
/// -> "junction").
std::string SceneNameOf(std::string_view scenePath);
/// Points the runtime's AssetCache at the list's root and appends one scene per entry to
/// runtime.Scenes(), whose builder loads the file when the scene is loaded. Returns the number
/// of scenes added. Throws SceneFileError for a bad list (scene files are read only on load).
int InstallSceneList(Runtime& runtime, const std::filesystem::path& listFile);

/// Outcome of CheckSceneList.
struct CheckReport {
    std::vector<std::string> problems;  ///< every distinct problem, one line each
    int scenesChecked = 0;
    int assetsChecked = 0;  ///< template, settings and other asset files found under the root
    bool Ok() const { return problems.empty(); }
};
/// Validates, in a scratch runtime of its own, every scene of the list and every asset file
/// under its root (any file ending as a registered asset kind does), collecting all problems.
CheckReport CheckSceneList(const std::filesystem::path& listFile);

/// The objects under `roots` in scene-file form ({"objects": [...]}) with ids numbered in
/// order from 1; references to objects outside the subtrees are written as null. Component
/// types without a registration are left out. `cache` names assets (null: empty paths).
nlohmann::json WriteSceneObjects(const std::vector<GameObject*>& roots, const AssetCache* cache);

}  // namespace Engine
