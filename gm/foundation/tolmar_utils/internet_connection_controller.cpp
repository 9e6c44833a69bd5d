/*
 * Tracks whether a network is reachable and tells subscribers when that changes. Initialize takes
 * a first reading and starts a polling routine; each reading passes through
 * SetInternetReachability to SetHasConnection, which raises StatusChanged. Both setters ignore
 * repeated values, so steady polling stays silent. Deferred actions are one-shot subscribers to
 * the same event.
 */
#include "gm/foundation/tolmar_utils/internet_connection_controller.h"

#include <memory>

#include "gm/foundation/tolmar_coroutine/coroutine_controller.h"
#include "platform/core/runtime.h"
#include "platform/device/device.h"

namespace TolmarUtils {

namespace {

constexpr const char* kLoggerName = "InternetConnectionController";
// Seconds of real time between reachability reads.
constexpr double kPollIntervalSeconds = 1.0;

InternetConnectionController::ReachabilitySource& Source() {
  // Built on first use, so it is ready even when called during another file's static
  // initialization.
  static InternetConnectionController::ReachabilitySource source;
  return source;
}

}  // namespace

Engine::Event<bool> InternetConnectionController::StatusChanged;

TolmarLog::TolLog& InternetConnectionController::Log() {
  static TolmarLog::TolLog log(kLoggerName, TolmarLog::DebugLevels::Info);
  return log;
}

void InternetConnectionController::SetReachabilitySource(ReachabilitySource source) { Source() = std::move(source); }

NetworkReachability InternetConnectionController::ReadReachability() {
  if (Source()) return Source()();
  // The routine runs inside a runtime, so this only matters for an Initialize without one.
  if (Engine::Runtime::CurrentOrNull() == nullptr) return NetworkReachability::NotReachable;
  return Engine::Device::Current().InternetReachability();
}

void InternetConnectionController::Initialize() {
  if (_isInitialized) return;
  // Set before the first reading, because that reading can raise StatusChanged and a handler
  // calling Initialize again must not start a second poller.
  _isInitialized = true;
  // Read here as well as in the routine, so HasConnection is already current when Initialize
  // returns.
  SetInternetReachability(ReadReachability());
  TolmarCoroutine::CoroutineController::StartCoroutine(PollReachability());
}

Engine::Routine InternetConnectionController::PollReachability() {
  for (;;) {
    SetInternetReachability(ReadReachability());
    co_yield Engine::WaitForSecondsRealtime{kPollIntervalSeconds};
  }
}

void InternetConnectionController::SetInternetReachability(NetworkReachability value) {
  if (value == internetReachability_) return;
  internetReachability_ = value;
  // A move between two reachable kinds updates the stored kind but raises no event, as the flag
  // stays true. A flag written directly through SetHasConnection stays until the reachability kind
  // next changes.
  SetHasConnection(value != NetworkReachability::NotReachable);
}

void InternetConnectionController::SetHasConnection(bool value) {
  if (value == hasConnection_) return;
  // Stored before the event, so handlers calling HasConnection see the new value.
  hasConnection_ = value;
  StatusChanged.Invoke(value);
}

void InternetConnectionController::DoAfterConnectionAvailable(std::function<void()> action) {
  if (hasConnection_) {
    // Runs inside the caller's own call, before this method returns; an empty action is ignored.
    if (action) action();
    return;
  }
  // Each deferral has its own handler, which removes itself after running once.
  auto token = std::make_shared<Engine::EventToken>(0);
  *token = StatusChanged.Add([action = std::move(action), token](bool connected) {
    // A change to false leaves the handler registered for the next one. The shared token lets it
    // find its own registration, known only after Add has returned.
    if (!connected) return;
    if (action) action();
    StatusChanged.Remove(*token);
  });
}

void InternetConnectionController::ResetForTests() {
  // Drops pending deferrals too; the fields below are written directly, so the reset raises no
  // event.
  StatusChanged.Clear();
  hasConnection_ = false;
  internetReachability_ = NetworkReachability::NotReachable;
  _isInitialized = false;
  Source() = nullptr;
}

}  // namespace TolmarUtils
