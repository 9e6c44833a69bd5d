#pragma once
// The scene list file: {"scenes": ["scenes/a.scene.json", ...]}.

#include "platform/core/runtime.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Engine {

/// A read scene list. Its assets root is the folder above the one that holds the list
/// (assets/scenes/scene_list.json -> assets/).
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

}  // namespace Engine
