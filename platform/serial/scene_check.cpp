/*
 * Checks a scene list by reading it, validating its scenes one by one, then loading the asset
 * files found under its root. All of this runs in one scratch runtime, so scenes and assets share
 * a single type registry and asset cache. Problems pass through one filter that drops repeats, and
 * object names are gathered from files that passed. A list that cannot be read ends the check at
 * once, since it supplies both the root and the scenes.
 */
#include "platform/serial/scene_check.h"

#include "platform/serial/asset_cache.h"
#include "platform/serial/scene_list_file.h"
#include "platform/serial/scene_reader.h"

#include <algorithm>
#include <set>

namespace Engine {
namespace {

constexpr std::string_view kTemplateSuffix = ".template.json";

/// Adds the names of `objects` (scene-file object entries) and their children to `names`.
void CollectNames(const nlohmann::json& objects, std::set<std::string>& names, int depth = 0) {
  // The depth limit bounds the recursion on deeply nested children: levels 0 to 128 are collected,
  // deeper ones are ignored.
  if (!objects.is_array() || depth > 128) {
    return;
  }
  for (const auto& object : objects) {
    if (!object.is_object()) {
      continue;
    }
    if (const auto name = object.find("name"); name != object.end() && name->is_string()) {
      names.insert(name->get<std::string>());
    }
    if (const auto children = object.find("children"); children != object.end()) {
      CollectNames(*children, names, depth + 1);
    }
  }
}

/// The object names of a scene file or template under `root`; a file that does not read gives
/// none (its problem is reported by the validation).
void CollectFileNames(const std::filesystem::path& root, const std::string& file, std::set<std::string>& names) {
  try {
    const nlohmann::json document = detail::ParseSceneDocument(file, ReadTextFile(AssetFile(root, file)));
    if (!document.is_object()) {
      return;
    }
    if (const auto objects = document.find("objects"); objects != document.end()) {
      CollectNames(*objects, names);
    }
    // A template holds one root object rather than a list, so it is wrapped in a one-element array
    // to reuse the same walk.
    if (const auto templateRoot = document.find("root"); templateRoot != document.end()) {
      CollectNames(nlohmann::json::array({*templateRoot}), names);
    }
  } catch (const std::exception&) {
  }
}

}  // namespace

CheckReport CheckSceneList(const std::filesystem::path& listFile, const TypeRegistry& types) {
  CheckReport report;
  std::set<std::string> seen;
  auto add = [&](const std::vector<std::string>& problems) {
    for (const auto& problem : problems) {
      // A broken asset may be reported by several scenes and again by the asset pass. Only its
      // first report is kept, so problems stay in the order found.
      if (seen.insert(problem).second) {
        report.problems.push_back(problem);
      }
    }
  };
  SceneListFile list;
  try {
    list = ReadSceneList(listFile);
  } catch (const SceneFileError& error) {
    add(error.Problems());
    return report;
  }
  Runtime scratch;
  // The registry is copied, so registering the template kind below does not change the caller's.
  TypesOf(scratch) = types;
  detail::RegisterObjectTemplateKind(TypesOf(scratch));
  AssetCache& cache = scratch.GetService<AssetCache>();
  cache.SetRoot(list.root);
  for (const auto& scene : list.scenes) {
    ++report.scenesChecked;
    try {
      ValidateSceneFile(scratch, scene);
      // Reached only when validation did not throw, so a scene with problems adds no names, though
      // it is still counted.
      CollectFileNames(list.root, scene, report.objectNames);
    } catch (const SceneFileError& error) {
      add(error.Problems());
    }
  }
  std::vector<std::string> assetFiles;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(list.root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file(error)) {
      continue;
    }
    const std::string relative = it->path().lexically_relative(list.root).generic_string();
    if (!TypesOf(scratch).AssetKindsForFile(relative).empty()) {
      assetFiles.push_back(relative);
    }
  }
  // A failed directory step ends the walk, but the files gathered before it are still loaded
  // below.
  if (error) {
    add({list.root.generic_string() + ": cannot list the assets folder: " + error.message()});
  }
  // Directory iteration order is unspecified; sorting keeps the report the same from run to run.
  std::sort(assetFiles.begin(), assetFiles.end());
  for (const auto& file : assetFiles) {
    ++report.assetsChecked;
    try {
      cache.LoadFile(file);
      // The length test comes first because the subtraction would wrap for names shorter than the
      // suffix. For "door.template.json", 18 characters against 14, the comparison starts at 4.
      if (file.size() >= kTemplateSuffix.size() &&
          file.compare(file.size() - kTemplateSuffix.size(), kTemplateSuffix.size(), kTemplateSuffix) == 0) {
        CollectFileNames(list.root, file, report.objectNames);
      }
    } catch (const SceneFileError& failure) {
      add(failure.Problems());
    }
  }
  return report;
}

}  // namespace Engine
