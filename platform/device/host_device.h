#pragma once
/// The profile of the device this program runs on, for a run that names no profile file. One
/// file per platform says which: natively the default profile, the built-in Android phone, as
/// before (host_device_native.cpp); in the browser the profile the browser describes
/// (browser_profile.h), unless the page asks for the default (host_device_web.cpp).

#include "platform/device/device_profile.h"

namespace Engine {
DeviceProfile HostDeviceProfile();
}  // namespace Engine
