#pragma once
/// The connection flag, kept up to date by polling the device layer's network
/// reachability (Engine::Device of the current runtime) once per real-time second, and deferral
/// of work until a connection exists. "Connected" only means the platform reports a usable
/// network interface; no request is made.

#include <functional>

#include "gm/foundation/tolmar_log/tol_log.h"
#include "platform/core/event.h"
#include "platform/core/routine.h"
#include "platform/device/device_profile.h"

namespace TolmarUtils {

/// The platform's reachability kinds: the device layer's own.
using NetworkReachability = Engine::NetworkReachability;

/// Static connectivity monitor. Main thread. Its flag, event and source belong to the current
/// runtime (Engine::Runtime::Current): each runtime has its own, made on first use.
class InternetConnectionController {
 public:
  /// A replacement for the device layer's reachability query (tests only).
  using ReachabilitySource = std::function<NetworkReachability()>;

  /// Raised with the new value each time HasConnection changes.
  static Engine::Event<bool>& StatusChanged();

  /// Starts monitoring: reads the device's reachability now and starts the unkeyed polling
  /// routine (once per real-time second, for the life of the runtime) on the current runtime's
  /// routine worker. Later calls in the same runtime do nothing.
  static void Initialize();

  /// True while the platform reports the network as reachable. False at start.
  static bool HasConnection();
  /// Writes the flag; a change raises StatusChanged.
  static void SetHasConnection(bool value);
  /// Writes the last reachability seen; a change sets HasConnection to "not NotReachable".
  static void SetInternetReachability(NetworkReachability value);

  /// Runs `action` now when connected; otherwise once, at the next change of the flag to true.
  static void DoAfterConnectionAvailable(std::function<void()> action);

  /// Replaces where the monitor reads reachability; an empty source (the default) reads the
  /// current runtime's Engine::Device. Tests only: a host leaves it alone and gets the device.
  static void SetReachabilitySource(ReachabilitySource source);

 private:
  static Engine::Routine PollReachability();
  /// The source's answer, else the current runtime's device reachability (NotReachable while
  /// no runtime exists).
  static NetworkReachability ReadReachability();
  static TolmarLog::TolLog& Log();
};

}  // namespace TolmarUtils
