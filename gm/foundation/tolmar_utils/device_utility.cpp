/*
 * Answers device questions from the current runtime's device and produces an identifier for the
 * install. Android reads a system setting through Java calls; other platforms hash the platform,
 * application identifier, model and normalized data folder into hex text. Nothing is cached, so
 * the same id depends on the same inputs being fed in the same order.
 */
#include "gm/foundation/tolmar_utils/device_utility.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/core/runtime.h"
#include "platform/device/device.h"
#include "platform/device/java_bridge.h"

namespace TolmarUtils {

namespace {

constexpr const char* kGetContentResolver = "getContentResolver";
constexpr const char* kSecureSettingsClass = "android.provider.Settings$Secure";
constexpr const char* kGetString = "getString";
constexpr const char* kAndroidIdKey = "android_id";

// 64-bit FNV-1a, fed with length-prefixed fields so that ("ab", "c") and ("a", "bc") differ.
class InstallHash {
 public:
  void Add(std::string_view field) {
    const std::uint64_t length = field.size();
    // The length goes in as eight bytes, lowest first, whatever the machine's byte order or the
    // width of size_t.
    for (int shift = 0; shift < 64; shift += 8) AddByte(static_cast<unsigned char>(length >> shift));
    for (char c : field) AddByte(static_cast<unsigned char>(c));
  }
  /// The hash after a final mix (FNV alone leaves the high bits weak for short inputs).
  std::uint64_t Value() const {
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

 private:
  void AddByte(unsigned char byte) {
    state_ ^= byte;
    state_ *= 0x100000001b3ULL;
  }
  // This start state, the multipliers and the mixing steps all shape the id; changing one gives
  // existing installs a different id.
  std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

// Writes digits from the right and keeps leading zeros, so the length is fixed: 0xa5 becomes
// "00000000000000a5".
std::string Hex16(std::uint64_t value) {
  constexpr const char* kDigits = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 0xf];
  return text;
}

// The folder in one spelling, so "data/", "./data" and an absolute path name the same install.
std::string FolderKey(const std::filesystem::path& folder) {
  std::error_code error;
  // The weak form accepts a folder that does not exist yet and resolves symbolic links in the part
  // that does.
  std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, error);
  // The fallback works without resolving links: it makes the path absolute and folds "." and ".."
  // by text alone.
  if (error) canonical = std::filesystem::absolute(folder, error).lexically_normal();
  // Generic form uses "/" as separator; the trimming that follows leaves a lone root "/" intact.
  std::string text = canonical.generic_string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string ReadAndroidId(const Engine::Device& device) {
  Engine::JavaObject activity = device.CurrentActivity();
  Engine::JavaObject contentResolver = activity.CallObject(kGetContentResolver);
  return Engine::JavaClass(device, kSecureSettingsClass)
      .CallStaticString(kGetString, {contentResolver, std::string(kAndroidIdKey)});
}

std::string InstallIdentifier(const Engine::Device& device) {
  InstallHash hash;
  // Field order is part of the result: swapping two of these calls changes the id even with equal
  // values.
  hash.Add(Engine::ToString(device.Platform()));
  hash.Add(device.ApplicationIdentifier());
  hash.Add(device.DeviceModel());
  hash.Add(FolderKey(Engine::Runtime::Current().DataDir()));
  return Hex16(hash.Value());
}

}  // namespace

std::string DeviceUtility::GetDeviceOs() { return Engine::Device::Current().OperatingSystem(); }

std::string DeviceUtility::GetDeviceModel() { return Engine::Device::Current().DeviceModel(); }

std::string DeviceUtility::GetDeviceUniqueId() {
  const Engine::Device& device = Engine::Device::Current();
  if (device.Platform() == Engine::DevicePlatform::Android) return ReadAndroidId(device);
  return InstallIdentifier(device);
}

}  // namespace TolmarUtils
