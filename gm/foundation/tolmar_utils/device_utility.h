#pragma once
/// Device description and identity for the GM library, read from the current runtime's device.

#include <string>

namespace TolmarUtils {

/// Static device queries. Main thread; each call reads the current runtime's Device, so a
/// runtime must exist (std::logic_error otherwise).
class DeviceUtility {
 public:
  /// The platform's operating-system name and version text ("Android OS 13 / API-33 (...)").
  static std::string GetDeviceOs();
  /// The platform's device model text ("Tolmar Phone 7", "iPhone14,2").
  static std::string GetDeviceModel();
  /// The install's device id, read afresh on every call (callers store it).
  ///
  /// On Android: the secure setting "android_id", read through the Java bridge (current
  /// activity, its content resolver, the static Settings$Secure.getString). Nothing is caught:
  /// a failing Java call reaches the caller as Engine::JavaException.
  ///
  /// On platforms without Android secure settings (iOS, Linux desktop): 16 lowercase hex digits
  /// derived from the device profile's platform, application identifier and model and from the
  /// runtime's data folder. It is the same for every launch of one install (same profile, same
  /// data folder), differs between installs in different folders, and is written nowhere: the
  /// operating-system text and application version are left out so that updates keep it.
  static std::string GetDeviceUniqueId();
};

}  // namespace TolmarUtils
