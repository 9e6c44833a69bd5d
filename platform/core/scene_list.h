#pragma once
/// The ordered list of scenes the runtime can load; a scene is known by its number here.

#include <functional>
#include <string>
#include <vector>

namespace Engine {

class Runtime;

/// One loadable scene: a name and a builder that creates its objects in the runtime.
/// A builder must be all-or-nothing: when it throws, the runtime removes whatever it created.
struct SceneEntry {
  std::string name;
  std::function<void(Runtime&)> build;
};

/// Ordered list of scenes. Scene files plug in here as builders that load a file.
class SceneList {
 public:
  /// Appends a scene; returns its number.
  int Add(std::string name, std::function<void(Runtime&)> build) {
    entries_.push_back(SceneEntry{std::move(name), std::move(build)});
    return static_cast<int>(entries_.size()) - 1;
  }
  int Count() const { return static_cast<int>(entries_.size()); }
  bool Contains(int index) const { return index >= 0 && index < Count(); }
  const SceneEntry& Get(int index) const { return entries_.at(static_cast<std::size_t>(index)); }
  void Clear() { entries_.clear(); }

 private:
  std::vector<SceneEntry> entries_;
};

}  // namespace Engine
