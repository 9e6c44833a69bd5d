/*
 * Turns a scene list file into scenes registered with the runtime. The list is checked in full
 * first, with problems gathered so that one SceneFileError reports them together; an unreadable,
 * malformed or non-object file ends the check at once. Only a list without problems reaches the
 * runtime, where each entry becomes a named builder that reads its scene file when run.
 */
#include "platform/serial/scene_list_file.h"

#include "platform/serial/scene_reader.h"

namespace Engine {
namespace {

using detail::JsonPath;

constexpr std::string_view kSceneSuffix = ".scene.json";
const std::vector<std::string_view> kSceneListMembers{"scenes"};

}  // namespace

SceneListFile ReadSceneList(const std::filesystem::path& listFile) {
  const std::string file = listFile.generic_string();
  std::string text;
  try {
    text = ReadTextFile(listFile);
  } catch (const std::exception& error) {
    throw SceneFileError({file + ": " + error.what()});
  }
  const nlohmann::json root = detail::ParseSceneDocument(file, text);
  const JsonPath top;
  std::vector<std::string> problems;
  auto problem = [&](const JsonPath& path, const std::string& message) {
    problems.push_back(file + ": " + path.ToString() + ": " + message);
  };
  SceneListFile list;
  // Made absolute before going up two folders: a bare "scene_list.json" has an empty parent path,
  // which would leave the root empty.
  list.root = std::filesystem::absolute(listFile).lexically_normal().parent_path().parent_path();
  if (!root.is_object()) {
    problem(top, "expected an object {\"scenes\": [...]}");
    throw SceneFileError(std::move(problems));
  }
  try {
    detail::RefuseUnknownMembers(root, kSceneListMembers, "a scene list", top);
  } catch (const JsonError& error) {
    problems.push_back(file + ": " + error.what());
  }
  const nlohmann::json* scenes = detail::FindMember(root, "scenes");
  if (scenes == nullptr || !scenes->is_array()) {
    problem(top.Member("scenes"), "expected an array of scene file paths");
  } else {
    const JsonPath scenesPath = top.Member("scenes");
    for (std::size_t i = 0; i < scenes->size(); ++i) {
      const JsonPath path = scenesPath.Element(i);
      const nlohmann::json& entry = (*scenes)[i];
      if (!entry.is_string()) {
        problem(path, "expected a string");
        continue;
      }
      try {
        // A refused path throws std::invalid_argument, which the catch below records against this
        // entry so the loop can go on.
        std::string normalized = NormalizeAssetPath(entry.get<std::string>());
        if (!normalized.ends_with(kSceneSuffix)) {
          problem(path, "a scene file name ends in \"" + std::string(kSceneSuffix) + "\"");
          continue;
        }
        list.scenes.push_back(std::move(normalized));
      } catch (const std::invalid_argument& error) {
        problem(path, error.what());
      }
    }
  }
  if (!problems.empty()) {
    throw SceneFileError(std::move(problems));
  }
  return list;
}

std::string SceneNameOf(std::string_view scenePath) {
  // Without a slash the whole path is kept; in "scenes/junction.scene.json" the last slash is at
  // 6, so the name starts at 7.
  std::string_view name =
      scenePath.substr(scenePath.rfind('/') == std::string_view::npos ? 0 : scenePath.rfind('/') + 1);
  if (name.ends_with(kSceneSuffix)) {
    name.remove_suffix(kSceneSuffix.size());
  }
  return std::string(name);
}

int InstallSceneList(Runtime& runtime, const std::filesystem::path& listFile) {
  // A bad list throws here, before the cache root or the scenes change.
  SceneListFile list = ReadSceneList(listFile);
  runtime.GetService<AssetCache>().SetRoot(list.root);
  for (const auto& scene : list.scenes) {
    // The path is captured by copy because the builder runs after `list` is gone.
    runtime.Scenes().Add(SceneNameOf(scene), [scene](Runtime& target) { LoadSceneFile(target, scene); });
  }
  return static_cast<int>(list.scenes.size());
}

}  // namespace Engine
