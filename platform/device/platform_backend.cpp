/*
 * Maps the profile's platform to the factory that builds its backend; the caller owns the result.
 */
#include "platform/device/platform_backend.h"

namespace Engine::detail {

std::unique_ptr<PlatformBackend> MakePlatformBackend(const DeviceProfile& profile) {
  switch (profile.platform) {
    case DevicePlatform::Android:
      return MakeAndroidBackend(profile);
    case DevicePlatform::IOS:
      return MakeIosBackend(profile);
    case DevicePlatform::LinuxDesktop:
      return MakeLinuxBackend(profile);
  }
  // A value outside the enumerators falls back to Android.
  return MakeAndroidBackend(profile);
}

}  // namespace Engine::detail
