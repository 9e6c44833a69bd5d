/*
 * Polls network reachability and turns it into a connected flag with a change event. Each reading
 * goes from ReadReachability to SetInternetReachability, which drops repeats, then to
 * SetHasConnection, which raises the event only when the flag flips. Flag, event and source live
 * in the current runtime's state, and polling begins once Initialize is called. Deferred actions
 * wait as handlers on that same event.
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

// The monitor's state in the current runtime.
struct MonitorState {
  Engine::Event<bool> statusChanged;
  bool hasConnection = false;
  NetworkReachability internetReachability = NetworkReachability::NotReachable;
  bool isInitialized = false;
  InternetConnectionController::ReachabilitySource source;
};

MonitorState& State() { return Engine::Runtime::Current().State<MonitorState>(); }

InternetConnectionController::ReachabilitySource& Source() { return State().source; }

}  // namespace

Engine::Event<bool>& InternetConnectionController::StatusChanged() { return State().statusChanged; }

bool InternetConnectionController::HasConnection() { return State().hasConnection; }

TolmarLog::TolLog& InternetConnectionController::Log() {
  static TolmarLog::TolLog log(kLoggerName, TolmarLog::DebugLevels::Info);
  return log;
}

void InternetConnectionController::SetReachabilitySource(ReachabilitySource source) { Source() = std::move(source); }

NetworkReachability InternetConnectionController::ReadReachability() {
  // Checked on each read, so a source set while polling takes effect at the next poll.
  if (Source()) return Source()();
  return Engine::Device::Current().InternetReachability();
}

void InternetConnectionController::Initialize() {
  MonitorState& state = State();
  if (state.isInitialized) return;
  // Set before the first reading, since that reading can raise StatusChanged and a handler calling
  // Initialize again must not start a second poll.
  state.isInitialized = true;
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
  MonitorState& state = State();
  if (value == state.internetReachability) return;
  state.internetReachability = value;
  // A move between two reachable kinds passes true again, so SetHasConnection returns early and no
  // event is raised.
  SetHasConnection(value != NetworkReachability::NotReachable);
}

void InternetConnectionController::SetHasConnection(bool value) {
  MonitorState& state = State();
  if (value == state.hasConnection) return;
  // Stored before the event is raised, so handlers that call HasConnection see the new value.
  state.hasConnection = value;
  state.statusChanged.Invoke(value);
}

void InternetConnectionController::DoAfterConnectionAvailable(std::function<void()> action) {
  if (HasConnection()) {
    if (action) action();
    return;
  }
  // Each deferral has its own handler, which removes itself after running once.
  auto token = std::make_shared<Engine::EventToken>(0);
  // Add returns the token only after the handler is built, so the handler shares a token slot that
  // is filled in afterwards.
  Engine::Event<bool>& statusChanged = StatusChanged();
  *token = statusChanged.Add([&statusChanged, action = std::move(action), token](bool connected) {
    // A change to false leaves the handler registered for the next change to true.
    if (!connected) return;
    if (action) action();
    statusChanged.Remove(*token);
  });
}

}  // namespace TolmarUtils
