// Linux desktop: no advertising-id service and no Java.

#include "platform/device/platform_backend.h"

namespace Engine::detail {

namespace {

// Holds no state: its answers are constants, which is why the factory below ignores the profile.
class LinuxBackend final : public PlatformBackend {
 public:
  const char* RuntimeName() const override { return "LinuxPlayer"; }
  bool SupportsAdvertisingId() const override { return false; }
  // Throws instead of returning null, so a caller that gets a pointer here need not test it.
  std::shared_ptr<const JavaVm> Java() const override {
    throw JavaBridgeUnavailable("the Java bridge is not available on Linux desktop (no Java VM)");
  }
};

}  // namespace

std::unique_ptr<PlatformBackend> MakeLinuxBackend(const DeviceProfile&) { return std::make_unique<LinuxBackend>(); }

}  // namespace Engine::detail
