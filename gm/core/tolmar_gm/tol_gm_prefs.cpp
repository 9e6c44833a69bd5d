/*
 * Routes each preference access either to the open transaction or straight to the store of the
 * current runtime. While a transaction is open, writes go both into its batch, which the store
 * receives at the end, and into its map of written values, which reads consult first. Keys the
 * transaction has not touched are still read from the store. Store calls go through Guarded, which
 * turns exceptions into a log line and a fallback.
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
  // Fetching the runtime and its store happens inside the try, so a store that fails to open is
  // handled like a failed read or write.
  try {
    return action(Engine::PrefsOf(Engine::Runtime::Current()));
  } catch (const std::exception& error) {
    Engine::Log::Error(std::string(kStoreFailed) + error.what());
    return fallback;
  }
}

template <class Fn>
void GuardedWrite(Fn&& action) {
  // Guarded has to return something, so a write supplies a dummy 0.
  Guarded(
      [&](Engine::PreferenceStore& store) {
        action(store);
        return 0;
      },
      0);
}

// The open (outermost) transaction (main thread only).
TolGmPrefs::Transaction* g_open = nullptr;

}  // namespace

// Only the outermost transaction becomes g_open. Writes made inside a nested one therefore land in
// the outer batch, and the nested batch stays empty.
TolGmPrefs::Transaction::Transaction() : joined_(g_open != nullptr) {
  if (!joined_) g_open = this;
}

TolGmPrefs::Transaction::~Transaction() { Commit(); }

void TolGmPrefs::Transaction::Commit() {
  // The destructor calls Commit again after an explicit one; this check makes the second call do
  // nothing.
  if (!open_) return;
  open_ = false;
  if (joined_) return;  // the outer transaction writes everything
  // Cleared before any return or write below, so g_open does not keep pointing at a stack object
  // that is about to go.
  g_open = nullptr;
  if (batch_.Empty()) return;
  GuardedWrite([&](Engine::PreferenceStore& s) { s.Commit(std::move(batch_)); });
}

TolGmPrefs::Transaction* TolGmPrefs::Open() { return g_open; }

bool TolGmPrefs::HasKey(std::string_view key) {
  if (Transaction* t = Open()) {
    // A key deleted in this transaction is found here with no value and gives false, even if the
    // store still holds it.
    if (auto found = t->written_.find(key); found != t->written_.end()) return found->second.has_value();
  }
  return Guarded([&](Engine::PreferenceStore& s) { return s.HasKey(key); }, false);
}

int TolGmPrefs::GetInt(std::string_view key, int defaultValue) {
  if (Transaction* t = Open()) {
    if (auto found = t->written_.find(key); found != t->written_.end()) {
      // A key deleted here, or written here as a string, yields the default without asking the
      // store.
      const int* i = found->second ? std::get_if<int>(&*found->second) : nullptr;
      return i ? *i : defaultValue;
    }
  }
  return Guarded([&](Engine::PreferenceStore& s) { return s.GetInt(key, defaultValue); }, defaultValue);
}

void TolGmPrefs::SetInt(std::string_view key, int value) {
  if (Transaction* t = Open()) {
    t->batch_.SetInt(key, value);
    t->written_.insert_or_assign(std::string(key), Transaction::Value(value));
    return;
  }
  GuardedWrite([&](Engine::PreferenceStore& s) { s.SetInt(key, value); });
}

std::string TolGmPrefs::GetString(std::string_view key, std::string_view defaultValue) {
  if (Transaction* t = Open()) {
    if (auto found = t->written_.find(key); found != t->written_.end()) {
      const std::string* text = found->second ? std::get_if<std::string>(&*found->second) : nullptr;
      return text ? *text : std::string(defaultValue);
    }
  }
  return Guarded([&](Engine::PreferenceStore& s) { return s.GetString(key, defaultValue); }, std::string(defaultValue));
}

void TolGmPrefs::SetString(std::string_view key, std::string_view value) {
  if (Transaction* t = Open()) {
    t->batch_.SetString(key, value);
    t->written_.insert_or_assign(std::string(key), Transaction::Value(std::string(value)));
    return;
  }
  GuardedWrite([&](Engine::PreferenceStore& s) { s.SetString(key, value); });
}

// Goes through GetInt, so it sees values of an open transaction, and a store failure reads as
// false.
bool TolGmPrefs::GetBool(std::string_view key) { return GetInt(key, 0) == 1; }

void TolGmPrefs::SetBool(std::string_view key, bool value) { SetInt(key, value ? 1 : 0); }

void TolGmPrefs::DeleteKey(std::string_view key) {
  if (Transaction* t = Open()) {
    t->batch_.DeleteKey(key);
    // The deletion is recorded as an empty value. Erasing the map entry instead would let reads
    // fall through to the old value in the store.
    t->written_.insert_or_assign(std::string(key), Transaction::Value());
    return;
  }
  GuardedWrite([&](Engine::PreferenceStore& s) { s.DeleteKey(key); });
}

}  // namespace TolmarGM
