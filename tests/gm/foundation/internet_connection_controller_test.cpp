// Connectivity monitor driven by the device layer, frame by frame on the virtual clock: one poll
// per real second, events only on flag changes, one-shot deferral until connected.
#include "gm/foundation/tolmar_utils/internet_connection_controller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gm/foundation/tolmar_coroutine/coroutine_controller.h"
#include "gm/foundation/tolmar_log/tol_log.h"
#include "platform/core/log.h"
#include "platform/core/runtime.h"
#include "platform/device/device.h"

namespace {

using Engine::Device;
using TolmarCoroutine::CoroutineController;
using TolmarUtils::InternetConnectionController;
using TolmarUtils::NetworkReachability;

// A quarter is exact in binary, so four frames add up to exactly one second and each poll lands on
// a predictable frame.
constexpr double kDt = 0.25;
constexpr int kFramesPerPoll = 4;  // one real second

const std::filesystem::path kDevices = std::filesystem::path(TOL_ASSETS_DIR) / "devices";

/// The shipped Android phone with the given reachability at start.
Engine::DeviceProfile PhoneStartingWith(NetworkReachability reachability) {
  // Changes reachability alone and leaves the rest of the loaded profile as it is, so the tests
  // differ from the stock phone in one respect.
  Engine::DeviceProfile profile = Engine::LoadDeviceProfile(kDevices / "android_phone.json");
  profile.networkReachability = reachability;
  return profile;
}

/// Records StatusChanged. The monitor belongs to the runtime, so each new runtime has a fresh
/// one, which Record() subscribes to.
class ConnectivityTest : public ::testing::Test {
 protected:
  /// Forgets what was recorded and records the current runtime's StatusChanged.
  void Record() {
    // The handler holds a pointer to the fixture. That works because the runtimes used here are
    // destroyed before events_: one is local to a loop, the other a member of the derived class.
    InternetConnectionController::StatusChanged().Add(
        [this](bool connected) { events_.push_back(connected ? "online" : "offline"); });
    events_.clear();
  }

  Engine::LogCapture capture_;
  std::vector<std::string> events_;
};

/// A runtime whose device starts on Wi-Fi.
class InternetConnectionControllerTest : public ConnectivityTest {
 protected:
  // SetUp runs after the members are constructed, so the runtime and its device exist before
  // Record subscribes.
  void SetUp() override { Record(); }
  // Steps one full polling period. The routine reads at f1, f5, f9 and so on, so from f0 each call
  // covers exactly one read, in its first frame.
  void Poll() { rt_.StepFrames(kFramesPerPoll, kDt); }
  // Changes the device and nothing else; the monitor notices at its next read, so tests follow
  // this with Poll or single frames.
  void Reach(NetworkReachability reachability) { device_.SetInternetReachability(reachability); }

  // Must stay above device_, whose initializer adds the device to this runtime.
  Engine::Runtime rt_;
  Device& device_ = rt_.AddService<Device>(rt_, PhoneStartingWith(NetworkReachability::ReachableViaLocalAreaNetwork));
};

// Uses the base fixture because the derived one already has a runtime with a device, while these
// cases include a host that adds none.
TEST_F(ConnectivityTest, InitializeReadsTheDevicesReachability) {
  struct Case {
    const char* name;
    std::optional<Engine::DeviceProfile> profile;  // none: the host adds no device at all
    bool connected;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"host adds no device: the default phone on Wi-Fi", std::nullopt, true, {"online"}},
      {"iOS profile on carrier data", Engine::LoadDeviceProfile(kDevices / "ios_phone.json"), true, {"online"}},
      {"phone starting offline", PhoneStartingWith(NetworkReachability::NotReachable), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine::Runtime rt;
    // Subscribes before Initialize, since the first "online" is raised inside that call and would
    // otherwise be missed.
    Record();
    if (c.profile) rt.AddService<Device>(rt, *c.profile);
    InternetConnectionController::Initialize();
    EXPECT_EQ(InternetConnectionController::HasConnection(), c.connected);
    rt.StepFrames(2 * kFramesPerPoll, kDt);
    EXPECT_EQ(InternetConnectionController::HasConnection(), c.connected);
    // The two further polls must add nothing. A phone that starts offline raises no event at all,
    // because the flag starts out false and so does not change.
    EXPECT_EQ(events_, c.events);
  }
}

TEST_F(InternetConnectionControllerTest, InitializeTwiceStartsOnePollingRoutine) {
  TolmarLog::TolLog::IsDebugModeOn = true;
  InternetConnectionController::Initialize();
  // A second start under the same key would be refused and logged as an error, so the empty error
  // list shows that the repeat call does not even try.
  InternetConnectionController::Initialize();
  TolmarLog::TolLog::IsDebugModeOn = false;
  EXPECT_EQ(CoroutineController::Coroutines().size(), 1u);
  EXPECT_TRUE(capture_.Texts(Engine::LogKind::Error).empty());
  EXPECT_TRUE(InternetConnectionController::HasConnection());
  EXPECT_EQ(events_, std::vector<std::string>{"online"});
}

TEST_F(InternetConnectionControllerTest, OnlyLosingAndRegainingTheNetworkRaiseEvents) {
  InternetConnectionController::Initialize();
  // Drops the "online" that Initialize raised, so the list holds just what the polls raise.
  events_.clear();
  struct Step {
    NetworkReachability reachability;
    std::vector<std::string> events;  // raised by the poll that follows
  };
  const Step steps[] = {
      {NetworkReachability::ReachableViaCarrierDataNetwork, {}},  // Wi-Fi to carrier: still connected
      {NetworkReachability::NotReachable, {"offline"}},
      {NetworkReachability::NotReachable, {}},
      {NetworkReachability::ReachableViaLocalAreaNetwork, {"online"}},
      {NetworkReachability::ReachableViaCarrierDataNetwork, {}},
      {NetworkReachability::NotReachable, {"offline"}},
      {NetworkReachability::ReachableViaCarrierDataNetwork, {"online"}},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    events_.clear();
    Reach(steps[i].reachability);
    Poll();
    EXPECT_EQ(events_, steps[i].events);
    // Either kind of network counts as connected, so a switch between Wi-Fi and carrier data
    // changes neither the flag nor the event list.
    EXPECT_EQ(InternetConnectionController::HasConnection(),
              steps[i].reachability != NetworkReachability::NotReachable);
  }
}

TEST_F(InternetConnectionControllerTest, ALossBetweenTwoPollsGoesUnseen) {
  InternetConnectionController::Initialize();
  events_.clear();
  rt_.StepFrames(1, kDt);  // the routine's first read
  // The loss comes after the read at f1 and is undone after f2, before the read at f5. The reads
  // at f5 and f9 both see Wi-Fi, so neither the loss nor the recovery raises an event.
  Reach(NetworkReachability::NotReachable);
  rt_.StepFrames(1, kDt);
  Reach(NetworkReachability::ReachableViaLocalAreaNetwork);
  rt_.StepFrames(2 * kFramesPerPoll, kDt);
  EXPECT_TRUE(events_.empty());
}

TEST_F(InternetConnectionControllerTest, ChangeIsSeenWithinOneRealSecondWhateverTheTimeScale) {
  InternetConnectionController::Initialize();
  // Stops scaled time completely. The poll still comes around because its wait follows real time.
  rt_.SetTimeScale(0);
  rt_.StepFrames(1, kDt);  // the polling routine's first read, one frame after its start
  Reach(NetworkReachability::NotReachable);
  // Stops at f4, one frame short of the next read, so the old answer must still stand. The
  // following frame, f5, completes the second and turns the flag.
  rt_.StepFrames(kFramesPerPoll - 1, kDt);
  EXPECT_TRUE(InternetConnectionController::HasConnection());
  rt_.StepFrames(1, kDt);
  EXPECT_FALSE(InternetConnectionController::HasConnection());
}

TEST_F(InternetConnectionControllerTest, DeferredActionsRunOnceOnReconnection) {
  InternetConnectionController::Initialize();
  std::vector<std::string> ran;
  // With a connection present the action runs inside the call, so callers must be ready for it to
  // happen before the next statement.
  InternetConnectionController::DoAfterConnectionAvailable([&] { ran.push_back("online now"); });
  EXPECT_EQ(ran, std::vector<std::string>{"online now"});  // ran before returning
  Reach(NetworkReachability::NotReachable);
  Poll();
  // Both actions are queued while offline. They run in the order they were added when the read at
  // f9 finds carrier data, and the second loss and recovery must not run them again.
  InternetConnectionController::DoAfterConnectionAvailable([&] { ran.push_back("first"); });
  InternetConnectionController::DoAfterConnectionAvailable([&] { ran.push_back("second"); });
  Poll();  // still offline: nothing
  Reach(NetworkReachability::ReachableViaCarrierDataNetwork);
  Poll();
  Reach(NetworkReachability::NotReachable);
  Poll();
  Reach(NetworkReachability::ReachableViaLocalAreaNetwork);
  Poll();
  EXPECT_EQ(ran, (std::vector<std::string>{"online now", "first", "second"}));
}

TEST_F(InternetConnectionControllerTest, AReplacedSourceWinsUntilItIsTakenAway) {
  NetworkReachability scripted = NetworkReachability::NotReachable;
  // Set before Initialize so that the very first reading comes from the script and not from the
  // device.
  InternetConnectionController::SetReachabilitySource([&] { return scripted; });
  InternetConnectionController::Initialize();
  EXPECT_FALSE(InternetConnectionController::HasConnection());  // the device says Wi-Fi
  scripted = NetworkReachability::ReachableViaCarrierDataNetwork;
  Poll();
  EXPECT_EQ(events_, std::vector<std::string>{"online"});
  // Passing null returns to the device instead of leaving the monitor without a source. The device
  // then goes offline while the script still says connected, so "offline" can only have come from
  // the device.
  InternetConnectionController::SetReachabilitySource(nullptr);  // back to the device
  Reach(NetworkReachability::NotReachable);
  Poll();
  EXPECT_EQ(events_, (std::vector<std::string>{"online", "offline"}));
}

}  // namespace
