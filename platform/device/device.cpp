/*
 * Answers device queries from a profile and a platform backend built from it. ApplyProfile swaps
 * both, then passes reachability and screen size on. Advertising-id requests are queued with a due
 * time on the runtime clock, and Pump delivers them once that time is reached.
 */
#include "platform/device/device.h"

#include <algorithm>

#include "platform/core/log.h"
#include "platform/core/runtime.h"
#include "platform/device/platform_backend.h"
#include "platform/input/screen.h"

namespace Engine {

namespace {

/// Prefix of the information entry written for an opened URL.
constexpr const char* kOpenUrlLog = "Open URL: ";
/// Clock seconds by which a due time may be missed through rounding of summed frame steps.
constexpr double kDueTolerance = 1e-9;

}  // namespace

Device::Device(Runtime& runtime) : Device(runtime, DeviceProfile{}) {}

// The runtime reference must be bound before ApplyProfile runs, since that looks up the Screen
// service through it.
Device::Device(Runtime& runtime, DeviceProfile profile) : runtime_(runtime) { ApplyProfile(std::move(profile)); }

Device::~Device() = default;

Device& Device::Current() { return Runtime::Current().GetService<Device>(); }

void Device::ApplyProfile(DeviceProfile profile) {
  // The profile is stored first because the backend is built from it. Both are new by the time
  // ReachabilityChanged can fire, but the screen size is still the old one.
  profile_ = std::move(profile);
  backend_ = detail::MakePlatformBackend(profile_);
  SetInternetReachability(profile_.networkReachability);
  runtime_.GetService<Screen>().SetResolution(profile_.screenWidth, profile_.screenHeight);
}

const char* Device::PlatformName() const { return backend_->RuntimeName(); }

void Device::SetInternetReachability(NetworkReachability reachability) {
  if (reachability == reachability_) return;
  reachability_ = reachability;
  ReachabilityChanged.Invoke(reachability);
}

void Device::SetVSyncCount(int count) { vSyncCount_ = std::clamp(count, 0, 4); }

void Device::SetResolution(int width, int height, bool fullScreen) {
  runtime_.GetService<Screen>().SetResolution(width, height, fullScreen);
}

int Device::ScreenWidth() const { return runtime_.GetService<Screen>().Width(); }
int Device::ScreenHeight() const { return runtime_.GetService<Screen>().Height(); }

bool Device::RequestAdvertisingIdentifierAsync(AdvertisingIdCallback callback) {
  if (!backend_->SupportsAdvertisingId()) return false;
  const auto& answer = profile_.advertisingId;
  // No delay in the profile means no answer ever comes: the request is only counted, yet the call
  // still reports true.
  if (!answer.afterSeconds) {
    ++neverAnswered_;  // the callback is dropped: this device never answers
    return true;
  }
  // The answer is copied, so a later ApplyProfile does not alter it. Asked at 10 s with a delay of
  // 0.5, it falls due at 10.5.
  pendingAdvertisingId_.push_back(
      PendingAnswer{runtime_.ClockNow() + *answer.afterSeconds, answer, std::move(callback)});
  return true;
}

void Device::Pump(Runtime& runtime) {
  if (pendingAdvertisingId_.empty()) return;
  const double now = runtime.ClockNow();
  // Take the due answers out first: a callback may ask again, and that answer waits for a later pump.
  std::vector<PendingAnswer> due;
  // Answers not yet due move to the front and both groups keep their request order: at 1.0 s, due
  // times 0.5, 2.0, 1.0 become 2.0 | 0.5, 1.0. The tolerance keeps a rounding error from costing
  // an extra frame.
  auto notDue = std::stable_partition(pendingAdvertisingId_.begin(), pendingAdvertisingId_.end(),
                                      [now](const PendingAnswer& p) { return p.due > now + kDueTolerance; });
  std::move(notDue, pendingAdvertisingId_.end(), std::back_inserter(due));
  pendingAdvertisingId_.erase(notDue, pendingAdvertisingId_.end());
  for (auto& pending : due) {
    // Caught per callback, so one that throws a standard exception does not keep the rest from
    // their answers.
    try {
      if (pending.callback) pending.callback(pending.answer.id, pending.answer.trackingEnabled, pending.answer.error);
    } catch (const std::exception& e) {
      Log::Exception(std::string("advertising-id callback: ") + e.what());
    }
  }
}

void Device::OpenURL(std::string_view url) {
  openedUrls_.emplace_back(url);
  Log::Info(std::string(kOpenUrlLog) + std::string(url));
}

JavaObject Device::CurrentActivity() const { return backend_->Java()->CurrentActivity(); }

std::shared_ptr<const detail::JavaVm> Device::JavaBridge() const { return backend_->Java(); }

}  // namespace Engine
