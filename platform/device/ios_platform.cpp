// iOS: advertising id (the identifier for advertisers) from the profile; no Java.

#include "platform/device/platform_backend.h"

namespace Engine::detail {

namespace {

class IosBackend final : public PlatformBackend {
 public:
  const char* RuntimeName() const override { return "IPhonePlayer"; }
  bool SupportsAdvertisingId() const override { return true; }
  std::shared_ptr<const JavaVm> Java() const override {
    throw JavaBridgeUnavailable("the Java bridge is not available on iOS (no Java VM)");
  }
};

}  // namespace

std::unique_ptr<PlatformBackend> MakeIosBackend(const DeviceProfile&) { return std::make_unique<IosBackend>(); }

}  // namespace Engine::detail
