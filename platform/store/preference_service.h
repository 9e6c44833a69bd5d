#pragma once
/// The runtime's preference store as a service: runtime.GetService<PreferenceService>().Store()
/// is the store at <data folder>/prefs.sqlite, opened on first use and closed with the runtime.

#include <filesystem>
#include <memory>

#include "platform/core/runtime_service.h"
#include "platform/store/preference_store.h"

namespace Engine {

class Runtime;

/// Owns the runtime's preference store. Created by Runtime::GetService; one per runtime.
class PreferenceService : public RuntimeService {
 public:
  /// The file name of the store inside the runtime's data folder.
  static constexpr const char* kFileName = "prefs.sqlite";

  explicit PreferenceService(Runtime& runtime);

  /// The store, opened at File() on the first call; lives as long as the runtime. A file it cannot
  /// reach is logged once as an error and the store works from memory (see PreferenceStore).
  PreferenceStore& Store();
  /// Where the store is kept: <data folder>/prefs.sqlite.
  const std::filesystem::path& File() const { return file_; }

 private:
  std::filesystem::path file_;
  std::unique_ptr<PreferenceStore> store_;
};

/// Shorthand for runtime.GetService<PreferenceService>().Store().
PreferenceStore& PrefsOf(Runtime& runtime);

}  // namespace Engine
