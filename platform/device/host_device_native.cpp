#include "platform/device/host_device.h"

namespace Engine {
// Natively the program plays the built-in Android phone unless a profile file is named.
DeviceProfile HostDeviceProfile() { return {}; }
}  // namespace Engine
