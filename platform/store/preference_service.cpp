#include "platform/store/preference_service.h"

#include "platform/core/log.h"
#include "platform/core/runtime.h"

namespace Engine {

PreferenceService::PreferenceService(Runtime& runtime) : file_(runtime.DataDir() / kFileName) {}

PreferenceStore& PreferenceService::Store() {
  if (!store_) {
    // A file the store cannot reach is logged once as an error; the store then works from memory.
    StoreOptions options;
    options.onProblem = [](const StoreProblem& problem) { Log::Error(problem.message); };
    store_ = std::make_unique<PreferenceStore>(file_, std::move(options));
  }
  return *store_;
}

PreferenceStore& PrefsOf(Runtime& runtime) { return runtime.GetService<PreferenceService>().Store(); }

}  // namespace Engine
