// Device description and identity: the Android secure id through the Java bridge, and the
// per-install identifier where there are no Android secure settings.
#include "gm/foundation/tolmar_utils/device_utility.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/core/runtime.h"
#include "platform/device/device.h"
#include "tests/fixtures/common/temp_folder.h"

namespace {

using Engine::Device;
using Engine::DeviceProfile;
using TolmarUtils::DeviceUtility;

const std::filesystem::path kDevices = std::filesystem::path(TOL_ASSETS_DIR) / "devices";

DeviceProfile Profile(const char* file) { return Engine::LoadDeviceProfile(kDevices / file); }

/// A fresh folder of the test's own, removed with its contents at the end of the test.
class InstallFolder : public TestFixtures::TempFolder {
 public:
  explicit InstallFolder(const std::string& name) : TempFolder("device-utility-" + name) {}
};

/// The device id one launch of the install in `folder` with `profile` reports.
std::string LaunchAndReadId(const DeviceProfile& profile, const std::filesystem::path& folder) {
  Engine::Runtime runtime(Engine::RuntimeOptions{.dataDir = folder});
  runtime.AddService<Device>(runtime, profile);
  return DeviceUtility::GetDeviceUniqueId();
}

bool IsLowerHex16(const std::string& text) {
  return text.size() == 16 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(DeviceUtility, DescribesTheDeviceOfItsProfile) {
  for (const char* file : {"android_phone.json", "ios_phone.json", "linux_desktop.json"}) {
    SCOPED_TRACE(file);
    const DeviceProfile profile = Profile(file);
    Engine::Runtime runtime;
    runtime.AddService<Device>(runtime, profile);
    EXPECT_EQ(DeviceUtility::GetDeviceOs(), profile.operatingSystem);
    EXPECT_EQ(DeviceUtility::GetDeviceModel(), profile.model);
  }
}

TEST(DeviceUtility, AndroidReportsTheSecureIdAfreshOnEveryCall) {
  DeviceProfile profile = Profile("android_phone.json");
  Engine::Runtime runtime;
  Device& device = runtime.AddService<Device>(runtime, profile);
  EXPECT_EQ(DeviceUtility::GetDeviceUniqueId(), profile.androidId);
  // A factory reset gives the phone another id: nothing is cached here.
  profile.androidId = "0123456789abcdef";
  device.ApplyProfile(profile);
  EXPECT_EQ(DeviceUtility::GetDeviceUniqueId(), "0123456789abcdef");
  // Java's answer is passed on as it is, even an empty one.
  profile.androidId.clear();
  device.ApplyProfile(profile);
  EXPECT_EQ(DeviceUtility::GetDeviceUniqueId(), "");
}

TEST(DeviceUtility, WithoutAndroidSecureSettingsTheIdIsStablePerInstall) {
  InstallFolder first("first");
  InstallFolder second("second");
  std::set<std::string> seen;
  for (const char* file : {"ios_phone.json", "linux_desktop.json"}) {
    SCOPED_TRACE(file);
    DeviceProfile profile = Profile(file);
    const std::string id = LaunchAndReadId(profile, first.Path());
    EXPECT_TRUE(IsLowerHex16(id)) << id;
    // The next launch of the same install, the folder spelt another way, reports the same id.
    EXPECT_EQ(LaunchAndReadId(profile, first.Path() / ""), id);
    // An update of the system or of the game keeps it.
    profile.operatingSystem += " (updated)";
    profile.applicationVersion = "9.9";
    EXPECT_EQ(LaunchAndReadId(profile, first.Path()), id);
    // The Android id a profile carries plays no part.
    profile.androidId = "3f2a9c7e5b1d4a60";
    EXPECT_EQ(LaunchAndReadId(profile, first.Path()), id);
    // Another install on the same kind of device, or another kind of device in the same
    // folder, is another install.
    const std::string elsewhere = LaunchAndReadId(profile, second.Path());
    profile.model += " Pro";
    const std::string otherModel = LaunchAndReadId(profile, first.Path());
    EXPECT_TRUE(seen.insert(id).second);
    EXPECT_TRUE(seen.insert(elsewhere).second);
    EXPECT_TRUE(seen.insert(otherModel).second);
  }
}

}  // namespace
