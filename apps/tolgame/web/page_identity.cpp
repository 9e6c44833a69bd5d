/*
 * Gives the browser install a lasting id. The preference store is read first, and only an empty
 * answer leads to 16 random bytes being formatted as a UUID and stored.
 */
#include "apps/tolgame/web/page_identity.h"

#include <emscripten.h>

#include <array>
#include <cstdint>

#include "gm/core/tolmar_gm/tol_gm_config.h"
#include "platform/store/preference_service.h"
#include "platform/store/preference_store.h"

namespace {

// clang-format off
EM_JS(void, TolPageRandomBytes, (std::uint8_t* out, int count), {
  crypto.getRandomValues(HEAPU8.subarray(out, out + count));
});
// clang-format on

std::string NewUuid() {
  std::array<std::uint8_t, 16> bytes{};
  TolPageRandomBytes(bytes.data(), static_cast<int>(bytes.size()));
  // Keeps the low four random bits and fixes the high four: 0xa7 becomes 0x47, so the third group
  // starts with 4.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  constexpr const char* kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before these bytes make groups of 8, 4, 4, 4 and 12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return text;
}

}  // namespace

namespace TolGame {

std::string EnsureInstallId(Engine::Runtime& runtime) {
  Engine::PreferenceStore& store = Engine::PrefsOf(runtime);
  std::string id = store.GetString(kWebInstallIdKey);
  if (id.empty()) {
    id = NewUuid();
    store.SetString(kWebInstallIdKey, id);
  }
  // A device id that is already stored stays, so the two keys may hold different ids.
  if (store.GetString(TolmarGM::TolGmConfig::DeviceIdKey).empty())
    store.SetString(TolmarGM::TolGmConfig::DeviceIdKey, id);
  store.Save();
  return id;
}

}  // namespace TolGame
