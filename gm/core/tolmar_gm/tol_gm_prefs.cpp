/*
 * Puts every preference access behind one exception barrier: reads go through Guarded with their
 * default as the fallback, writes go through GuardedWrite, and the bool methods build on the int
 * ones.
 */
#include "gm/core/tolmar_gm/tol_gm_prefs.h"

#include <exception>

#include "platform/core/log.h"
#include "platform/core/runtime.h"
#include "platform/store/preference_service.h"
#include "platform/store/preference_store.h"

namespace TolmarGM {

namespace {

constexpr std::string_view kStoreFailed = "[TolGmPrefs]: preference store failed: ";

// Runs `action` on the store; a failure is logged and yields `fallback`.
template <class Fn, class T>
T Guarded(Fn&& action, T fallback) {
  // The runtime and store lookup sits inside the try as well, so a standard exception from either
  // is handled like a failed read or write.
  try {
    return action(Engine::PrefsOf(Engine::Runtime::Current()));
  } catch (const std::exception& error) {
    Engine::Log::Error(std::string(kStoreFailed) + error.what());
    return fallback;
  }
}

template <class Fn>
void GuardedWrite(Fn&& action) {
  // Guarded needs a result, so a dummy 0 is returned and dropped. A failed write shows only in the
  // log; the caller gets no sign of it.
  Guarded(
      [&](Engine::PreferenceStore& store) {
        action(store);
        return 0;
      },
      0);
}

}  // namespace

bool TolGmPrefs::HasKey(std::string_view key) {
  return Guarded([&](Engine::PreferenceStore& s) { return s.HasKey(key); }, false);
}

int TolGmPrefs::GetInt(std::string_view key, int defaultValue) {
  return Guarded([&](Engine::PreferenceStore& s) { return s.GetInt(key, defaultValue); }, defaultValue);
}

void TolGmPrefs::SetInt(std::string_view key, int value) {
  GuardedWrite([&](Engine::PreferenceStore& s) { s.SetInt(key, value); });
}

std::string TolGmPrefs::GetString(std::string_view key, std::string_view defaultValue) {
  // The fallback fixes Guarded's return type. Left as a string_view, it could make the result
  // point into a string that is already destroyed.
  return Guarded([&](Engine::PreferenceStore& s) { return s.GetString(key, defaultValue); }, std::string(defaultValue));
}

void TolGmPrefs::SetString(std::string_view key, std::string_view value) {
  GuardedWrite([&](Engine::PreferenceStore& s) { s.SetString(key, value); });
}

bool TolGmPrefs::GetBool(std::string_view key) { return GetInt(key, 0) == 1; }

void TolGmPrefs::SetBool(std::string_view key, bool value) { SetInt(key, value ? 1 : 0); }

void TolGmPrefs::DeleteKey(std::string_view key) {
  GuardedWrite([&](Engine::PreferenceStore& s) { s.DeleteKey(key); });
}

}  // namespace TolmarGM
