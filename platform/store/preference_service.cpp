#include "platform/store/preference_service.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/log.h"
#include "platform/core/runtime.h"

namespace Engine {

namespace {

// The kill-point test hook, read from the environment (see preference_service.h).
constexpr const char* kCountKeysVariable = "TOL_STORE_COUNT_KEYS";
constexpr const char* kWriteLogVariable = "TOL_STORE_WRITE_LOG";
constexpr const char* kKillAfterVariable = "TOL_STORE_KILL_AFTER_WRITE";

std::vector<std::string> SplitPrefixes(const char* text) {
  std::vector<std::string> prefixes;
  std::string current;
  for (const char* c = text; *c; ++c) {
    if (*c == ',') {
      if (!current.empty()) prefixes.push_back(current);
      current.clear();
    } else {
      current += *c;
    }
  }
  if (!current.empty()) prefixes.push_back(current);
  return prefixes;
}

// The hook, or null when none of its variables is set. `store` gives the store once it is open
// (the hook logs the int values the write left).
std::function<void(std::uint64_t, const std::vector<std::string>&)> KillPointHook(
    const std::unique_ptr<PreferenceStore>& store) {
  const char* log = std::getenv(kWriteLogVariable);
  const char* killAfter = std::getenv(kKillAfterVariable);
  if (!log && !killAfter) return nullptr;
  const char* keys = std::getenv(kCountKeysVariable);
  struct State {
    std::vector<std::string> prefixes;
    std::string log;
    std::uint64_t killAfter = 0;
    std::uint64_t counted = 0;
  };
  auto state = std::make_shared<State>();
  if (keys) state->prefixes = SplitPrefixes(keys);
  if (log) state->log = log;
  if (killAfter) state->killAfter = std::strtoull(killAfter, nullptr, 10);
  return [state, &store](std::uint64_t, const std::vector<std::string>& changed) {
    bool counts = state->prefixes.empty();
    for (const std::string& key : changed) {
      for (const std::string& prefix : state->prefixes) counts = counts || key.starts_with(prefix);
    }
    if (!counts) return;
    const std::uint64_t write = ++state->counted;
    if (!state->log.empty()) {
      std::ofstream out(state->log, std::ios::app);
      out << write;
      for (std::size_t i = 0; i < changed.size(); ++i) {
        out << (i == 0 ? ' ' : ',') << changed[i];
        if (store && store->HasKey(changed[i]) && store->GetInt(changed[i], 0) == store->GetInt(changed[i], 1))
          out << '=' << store->GetInt(changed[i], 0);  // an int: its value after the write
      }
      out << '\n';
    }
    // The write is in the journal: a kill now is a kill right after it.
    if (write == state->killAfter) ::kill(::getpid(), SIGKILL);
  };
}

}  // namespace

PreferenceService::PreferenceService(Runtime& runtime) : file_(runtime.DataDir() / kFileName) {}

PreferenceStore& PreferenceService::Store() {
  if (!store_) {
    // A file the store cannot reach is logged once as an error; the store then works from memory.
    StoreOptions options;
    options.onProblem = [](const StoreProblem& problem) { Log::Error(problem.message); };
    options.onCommitted = KillPointHook(store_);
    store_ = std::make_unique<PreferenceStore>(file_, std::move(options));
  }
  return *store_;
}

PreferenceStore& PrefsOf(Runtime& runtime) { return runtime.GetService<PreferenceService>().Store(); }

}  // namespace Engine
