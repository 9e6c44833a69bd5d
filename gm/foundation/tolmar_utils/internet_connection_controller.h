#pragma once
/// The process-wide connection flag, kept up to date by polling the platform's network
/// reachability once per real-time second, and deferral of work until a connection exists.
/// "Connected" only means the platform reports a usable network interface; no request is made.

#include <functional>

#include "gm/foundation/tolmar_log/tol_log.h"
#include "platform/core/event.h"
#include "platform/core/routine.h"

namespace TolmarUtils {

/// The platform's reachability kinds.
enum class NetworkReachability {
  NotReachable = 0,
  ReachableViaCarrierDataNetwork = 1,
  ReachableViaLocalAreaNetwork = 2,
};

/// Static connectivity monitor. Main thread; subscribing to StatusChanged is thread-safe.
class InternetConnectionController {
 public:
  /// Where the monitor reads the platform's current reachability.
  using ReachabilitySource = std::function<NetworkReachability()>;

  /// Raised with the new value each time HasConnection changes.
  static Engine::Event<bool> StatusChanged;

  /// Starts monitoring: reads the reachability now and starts the unkeyed polling routine
  /// (once per real-time second, for the life of the process). Later calls do nothing.
  static void Initialize();

  /// True while the platform reports the network as reachable. False at start.
  static bool HasConnection() { return hasConnection_; }
  /// Writes the flag; a change raises StatusChanged.
  static void SetHasConnection(bool value);
  /// Writes the last reachability seen; a change sets HasConnection to "not NotReachable".
  static void SetInternetReachability(NetworkReachability value);

  /// Runs `action` now when connected; otherwise once, at the next change of the flag to true.
  static void DoAfterConnectionAvailable(std::function<void()> action);

  /// Sets the reachability source (the device layer's reachability query). Until one is set
  /// the monitor sees NotReachable.
  static void SetReachabilitySource(ReachabilitySource source);

  /// Back to the start state: not initialized, no connection, no handlers (tests).
  static void ResetForTests();

 private:
  static Engine::Routine PollReachability();
  static NetworkReachability ReadReachability();
  static TolmarLog::TolLog& Log();

  static inline bool hasConnection_ = false;
  static inline NetworkReachability internetReachability_ = NetworkReachability::NotReachable;
  static inline bool _isInitialized = false;
};

}  // namespace TolmarUtils
