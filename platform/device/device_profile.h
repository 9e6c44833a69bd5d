#pragma once
/// Device profiles: what the device layer answers for one kind of device (assets/devices/*.json).
///
/// File format (every member optional; a missing one keeps the default Android phone's value):
///   {"platform": "Android" | "iOS" | "LinuxDesktop", "model": "...", "operatingSystem": "...",
///    "systemLanguage": "English", "applicationIdentifier": "com.example.game",
///    "applicationVersion": "1.2", "screen": {"width": 1080, "height": 2340, "pixelRatio": 2.625},
///    "timeZone": "Europe/Berlin",
///    "networkReachability": "none" | "carrier" | "wifi",
///    "advertisingId": {"id": "...", "trackingEnabled": true, "error": "",
///                      "afterSeconds": 0.25 | "never"},
///    "androidId": "..."}
/// An unknown member or a value of the wrong kind fails the load with the file and JSON path.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Engine {

/// The platform a device profile stands for.
enum class DevicePlatform { Android, IOS, LinuxDesktop };

/// The platform's reachability kinds (the names the GM library uses).
enum class NetworkReachability {
  NotReachable = 0,
  ReachableViaCarrierDataNetwork = 1,
  ReachableViaLocalAreaNetwork = 2,
};

/// "Android", "iOS" or "LinuxDesktop" (the profile-file spelling).
const char* ToString(DevicePlatform platform);
/// "none", "carrier" or "wifi" (the profile-file and input-script spelling).
const char* ToString(NetworkReachability reachability);
/// Reachability by its profile/script name; none for an unknown name.
std::optional<NetworkReachability> NetworkReachabilityFromName(std::string_view name);
/// Platform by its profile-file name; none for an unknown name.
std::optional<DevicePlatform> DevicePlatformFromName(std::string_view name);

/// The English system-language names a device may report, ending with "Unknown".
const std::vector<std::string>& SystemLanguageNames();

/// What the advertising-id request answers on this device.
struct AdvertisingIdAnswer {
  std::string id = "38400000-8cf0-11bd-b23e-10b96e40000d";
  bool trackingEnabled = true;
  std::string error;
  /// Seconds on the runtime's clock between the request and the callback; none: never answers.
  std::optional<double> afterSeconds = 0.25;
};

/// One device. The defaults are the default profile: an Android phone.
struct DeviceProfile {
  DevicePlatform platform = DevicePlatform::Android;
  std::string model = "Tolmar Phone 7";
  std::string operatingSystem = "Android OS 13 / API-33 (TP1A.220624.014/9876543)";
  std::string systemLanguage = "English";
  std::string applicationIdentifier = "com.tolmar.trafficpolice";
  std::string applicationVersion = "1.2";
  int screenWidth = 1080;   ///< pixels
  int screenHeight = 2340;  ///< pixels
  NetworkReachability networkReachability = NetworkReachability::ReachableViaLocalAreaNetwork;
  AdvertisingIdAnswer advertisingId;
  /// The Android secure setting "android_id" (16 hex digits on real phones).
  std::string androidId = "3f2a9c7e5b1d4a60";
  /// Device pixels per layout pixel (a browser's devicePixelRatio; the phone's density ÷ 160).
  double pixelRatio = 2.625;
  /// The IANA time zone the device is set to ("Europe/Berlin").
  std::string timeZone = "UTC";
};

/// A device profile file is malformed; the message names the file and the JSON path.
class DeviceProfileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Reads a profile file; throws DeviceProfileError.
DeviceProfile LoadDeviceProfile(const std::filesystem::path& file);
/// Reads profile text; `fileName` is how messages name it. Throws DeviceProfileError.
DeviceProfile ParseDeviceProfile(std::string_view fileName, std::string_view text);

}  // namespace Engine
