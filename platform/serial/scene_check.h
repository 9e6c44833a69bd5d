#pragma once
// Checking a scene list with every scene and asset under its root, without playing.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace Engine {

class TypeRegistry;

/// Outcome of CheckSceneList.
struct CheckReport {
  std::vector<std::string> problems;  ///< every distinct problem, one line each
  int scenesChecked = 0;
  int assetsChecked = 0;  ///< template, settings and other asset files found under the root
  /// Names of every object in the list's scenes and in the object templates under the root
  /// (what a script may name; templates are instantiated at run time).
  std::set<std::string> objectNames;
  bool Ok() const { return problems.empty(); }
};
/// Validates, in a scratch runtime of its own with a copy of `types`, every scene of the list
/// and every asset file under its root (any file ending as an asset kind of `types` does),
/// collecting all problems.
CheckReport CheckSceneList(const std::filesystem::path& listFile, const TypeRegistry& types);

}  // namespace Engine
