// The browser: the store's files live in the page's memory file system; after each pass of the
// store the page's data mirror (apps/tolgame/web/tol_data.js) copies the data folder into
// IndexedDB, coalesced, and reports which writes it holds (docs/web.md).
//
// Also two calls for the page's tests, on the current runtime's preference store: one int write
// and every entry as JSON.

#include <emscripten.h>

#include <string>

#include <nlohmann/json.hpp>

#include "platform/core/runtime.h"
#include "platform/store/preference_service.h"
#include "platform/store/store_files.h"

namespace {
// (JavaScript inside a macro: clang-format would split it.)
// clang-format off
EM_JS(void, TolDataChanged, (double writesSoFar), {
  if (Module.tolData) Module.tolData.changed(writesSoFar);
});
// clang-format on
}  // namespace

namespace Engine::detail {
void StoreFilesChanged(std::uint64_t writesSoFar) { TolDataChanged(static_cast<double>(writesSoFar)); }
}  // namespace Engine::detail

extern "C" {

/// Stores `value` under `key` in the current runtime's store; false when no runtime runs.
EMSCRIPTEN_KEEPALIVE int tol_web_store_set_int(const char* key, int value) {
  Engine::Runtime* runtime = Engine::Runtime::CurrentOrNull();
  if (!runtime || !key) return 0;
  Engine::PrefsOf(*runtime).SetInt(key, value);
  return 1;
}

/// Every entry of the current runtime's store as a JSON object (key: int, float or string;
/// bytes that are not UTF-8 replaced), or "null" when no runtime runs. The text lives until the
/// next call.
EMSCRIPTEN_KEEPALIVE const char* tol_web_store_entries() {
  static std::string text;
  Engine::Runtime* runtime = Engine::Runtime::CurrentOrNull();
  if (!runtime) return "null";
  nlohmann::json entries = nlohmann::json::object();
  for (const auto& [key, value] : Engine::PrefsOf(*runtime).Entries())
    std::visit([&, &k = key](const auto& v) { entries[k] = v; }, value);
  text = entries.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return text.c_str();
}

}  // extern "C"
