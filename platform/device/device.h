#pragma once
/// The device layer: application, device and platform information, network reachability, frame
/// rate and screen settings, the advertising-id request, opening URLs and the Java bridge, all
/// answered from a device profile (assets/devices/*.json; an Android phone unless set).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/event.h"
#include "platform/core/runtime_service.h"
#include "platform/device/device_profile.h"
#include "platform/device/java_bridge.h"

namespace Engine {

class Runtime;

namespace detail {
class PlatformBackend;
}  // namespace detail

/// The device service of one runtime (GetService<Device>()). Main thread only.
class Device : public RuntimeService {
 public:
  /// Advertising-id answer: id text, tracking-enabled flag, error text (empty when none).
  using AdvertisingIdCallback =
      std::function<void(const std::string& advertisingId, bool trackingEnabled, const std::string& error)>;

  /// A device with the default profile (an Android phone); sets the Screen size from it.
  explicit Device(Runtime& runtime);
  /// A device with `profile`; sets the Screen size from it.
  Device(Runtime& runtime, DeviceProfile profile);
  ~Device() override;

  /// The current runtime's device; throws std::logic_error when no runtime exists.
  static Device& Current();

  /// Replaces the profile: platform, texts, reachability and screen size follow it. Pending
  /// advertising-id answers keep the profile they were asked under.
  void ApplyProfile(DeviceProfile profile);
  const DeviceProfile& Profile() const { return profile_; }

  // ---- application and device information ----
  DevicePlatform Platform() const { return profile_.platform; }
  /// The engine's name for the platform: "Android", "IPhonePlayer" or "LinuxPlayer".
  const char* PlatformName() const;
  /// Package name / bundle id ("com.tolmar.trafficpolice").
  const std::string& ApplicationIdentifier() const { return profile_.applicationIdentifier; }
  /// Version text ("1.2").
  const std::string& ApplicationVersion() const { return profile_.applicationVersion; }
  /// English name of the system language (one of SystemLanguageNames()).
  const std::string& SystemLanguage() const { return profile_.systemLanguage; }
  /// Operating-system name and version text.
  const std::string& OperatingSystem() const { return profile_.operatingSystem; }
  /// Device model text.
  const std::string& DeviceModel() const { return profile_.model; }
  /// Device pixels per layout pixel.
  double PixelRatio() const { return profile_.pixelRatio; }
  /// The IANA time zone name the device is set to.
  const std::string& TimeZone() const { return profile_.timeZone; }

  // ---- network ----
  /// What the platform reports now (no request is made to test it).
  NetworkReachability InternetReachability() const { return reachability_; }
  /// Changes the reported reachability (scripted input, tests); raises ReachabilityChanged when
  /// it differs.
  void SetInternetReachability(NetworkReachability reachability);
  /// Raised with the new kind after a change.
  Event<NetworkReachability> ReachabilityChanged;

  // ---- frame rate and screen ----
  /// Frames per second the application asks for; -1 (the default) leaves it to the platform.
  int TargetFrameRate() const { return targetFrameRate_; }
  void SetTargetFrameRate(int framesPerSecond) { targetFrameRate_ = framesPerSecond; }
  /// Vertical blanks per frame (0: no vertical sync). 1 unless set.
  int VSyncCount() const { return vSyncCount_; }
  /// Values outside 0..4 are clamped into it.
  void SetVSyncCount(int count);
  /// Requests a screen resolution: the runtime's Screen takes the size at once, and cameras and
  /// canvases follow it. A non-positive size is logged as an error and ignored.
  void SetResolution(int width, int height, bool fullScreen = true);
  int ScreenWidth() const;
  int ScreenHeight() const;

  // ---- advertising id ----
  /// Asks for the advertising id. The callback runs on the main thread, at the network pump of
  /// the first frame at least the profile's afterSeconds (runtime clock) after this call, or
  /// never when the profile says so. Returns false, never calling back, on a platform without
  /// an advertising-id service.
  bool RequestAdvertisingIdentifierAsync(AdvertisingIdCallback callback);
  /// Requests asked for and not yet answered (answers that never come included).
  std::size_t PendingAdvertisingIdRequests() const { return pendingAdvertisingId_.size() + neverAnswered_; }

  // ---- URLs ----
  /// Opens `url` in the platform's browser or store app. Headless nothing is launched; the call
  /// is logged as an information entry "Open URL: <url>" and remembered.
  void OpenURL(std::string_view url);
  /// Every URL opened so far, oldest first.
  const std::vector<std::string>& OpenedUrls() const { return openedUrls_; }

  // ---- Java bridge ----
  /// The application's current Android activity; throws JavaBridgeUnavailable off Android.
  JavaObject CurrentActivity() const;
  /// The platform's Java VM (JavaClass uses it); throws JavaBridgeUnavailable off Android.
  std::shared_ptr<const detail::JavaVm> JavaBridge() const;

  void Pump(Runtime& runtime) override;

 private:
  struct PendingAnswer {
    double due = 0;  // runtime clock seconds
    AdvertisingIdAnswer answer;
    AdvertisingIdCallback callback;
  };

  Runtime& runtime_;
  DeviceProfile profile_;
  std::unique_ptr<detail::PlatformBackend> backend_;
  NetworkReachability reachability_ = NetworkReachability::NotReachable;
  int targetFrameRate_ = -1;
  int vSyncCount_ = 1;
  std::vector<PendingAnswer> pendingAdvertisingId_;
  std::size_t neverAnswered_ = 0;
  std::vector<std::string> openedUrls_;
};

}  // namespace Engine
