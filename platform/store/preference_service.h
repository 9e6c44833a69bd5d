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
///
/// A test hook for kill-point tests, off unless its environment variables are set: the writes
/// that change a key starting with one of the comma-separated prefixes of TOL_STORE_COUNT_KEYS
/// (every write when unset) are counted 1, 2, ...; TOL_STORE_WRITE_LOG names a file that gets
/// one line per counted write ("N key,key=7": an int key with its value after the write), and
/// TOL_STORE_KILL_AFTER_WRITE=N ends the process with SIGKILL right after counted write N is safe in the store.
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
