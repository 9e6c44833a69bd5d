#pragma once
/// What differs between the platforms a device profile can stand for. Each platform lives in its
/// own small file (android_platform.cpp, ios_platform.cpp, linux_platform.cpp); the device layer
/// picks one by the profile's platform, so the device logic has no per-platform branches.

#include <memory>

#include "platform/device/device_profile.h"
#include "platform/device/java_bridge.h"

namespace Engine::detail {

/// One platform's behaviour.
class PlatformBackend {
 public:
  virtual ~PlatformBackend() = default;
  /// Name the engine reports for the platform ("Android", "IPhonePlayer", "LinuxPlayer").
  virtual const char* RuntimeName() const = 0;
  /// Whether the platform has an advertising-id service at all (the request returns false,
  /// and never answers, where it has not).
  virtual bool SupportsAdvertisingId() const = 0;
  /// The platform's Java VM; throws JavaBridgeUnavailable where there is none.
  virtual std::shared_ptr<const JavaVm> Java() const = 0;
};

/// The backend for `profile.platform`, answering from `profile`.
std::unique_ptr<PlatformBackend> MakePlatformBackend(const DeviceProfile& profile);

std::unique_ptr<PlatformBackend> MakeAndroidBackend(const DeviceProfile& profile);
std::unique_ptr<PlatformBackend> MakeIosBackend(const DeviceProfile& profile);
std::unique_ptr<PlatformBackend> MakeLinuxBackend(const DeviceProfile& profile);

}  // namespace Engine::detail
