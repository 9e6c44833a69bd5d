// Connectivity monitor frame by frame: one poll per real second, events only on flag changes,
// one-shot deferral until connected.
#include "gm/foundation/tolmar_utils/internet_connection_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gm/foundation/tolmar_coroutine/coroutine_controller.h"
#include "gm/foundation/tolmar_log/tol_log.h"
#include "platform/core/log.h"
#include "platform/core/runtime.h"

namespace {

using TolmarCoroutine::CoroutineController;
using TolmarUtils::InternetConnectionController;
using TolmarUtils::NetworkReachability;

constexpr double kDt = 0.25;
constexpr int kFramesPerPoll = 4;  // one real second

class InternetConnectionControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoroutineController::ResetForTests();
    InternetConnectionController::ResetForTests();
    InternetConnectionController::SetReachabilitySource([this] { return reach_; });
    InternetConnectionController::StatusChanged.Add(
        [this](bool connected) { events_.push_back(connected ? "online" : "offline"); });
  }
  void TearDown() override {
    InternetConnectionController::ResetForTests();
    CoroutineController::ResetForTests();
  }
  void Poll() { rt_.StepFrames(kFramesPerPoll, kDt); }

  Engine::LogCapture capture_;
  Engine::Runtime rt_;
  NetworkReachability reach_ = NetworkReachability::ReachableViaLocalAreaNetwork;
  std::vector<std::string> events_;
};

TEST_F(InternetConnectionControllerTest, InitializeTwiceStartsOnePollingRoutine) {
  TolmarLog::TolLog::IsDebugModeOn = true;
  InternetConnectionController::Initialize();
  InternetConnectionController::Initialize();
  TolmarLog::TolLog::IsDebugModeOn = false;
  EXPECT_EQ(CoroutineController::Coroutines().size(), 1u);
  EXPECT_TRUE(capture_.Texts(Engine::LogKind::Error).empty());
  EXPECT_TRUE(InternetConnectionController::HasConnection());
  EXPECT_EQ(events_, std::vector<std::string>{"online"});
}

TEST_F(InternetConnectionControllerTest, OnlyLosingAndRegainingRaiseEvents) {
  InternetConnectionController::Initialize();
  events_.clear();
  const NetworkReachability steps[] = {NetworkReachability::ReachableViaCarrierDataNetwork,
                                       NetworkReachability::NotReachable, NetworkReachability::NotReachable,
                                       NetworkReachability::ReachableViaLocalAreaNetwork};
  for (NetworkReachability r : steps) {
    reach_ = r;
    Poll();
  }
  EXPECT_EQ(events_, (std::vector<std::string>{"offline", "online"}));
}

TEST_F(InternetConnectionControllerTest, StartingOfflineRaisesNothing) {
  reach_ = NetworkReachability::NotReachable;
  InternetConnectionController::Initialize();
  Poll();
  EXPECT_FALSE(InternetConnectionController::HasConnection());
  EXPECT_TRUE(events_.empty());
}

TEST_F(InternetConnectionControllerTest, ChangeIsSeenWithinOneRealSecondWhateverTheTimeScale) {
  InternetConnectionController::Initialize();
  rt_.SetTimeScale(0);
  rt_.StepFrames(1, kDt);  // the polling routine's first read, one frame after its start
  reach_ = NetworkReachability::NotReachable;
  rt_.StepFrames(kFramesPerPoll - 1, kDt);
  EXPECT_TRUE(InternetConnectionController::HasConnection());
  rt_.StepFrames(1, kDt);
  EXPECT_FALSE(InternetConnectionController::HasConnection());
}

TEST_F(InternetConnectionControllerTest, DeferredActionsRunOnceOnReconnection) {
  InternetConnectionController::Initialize();
  std::vector<std::string> ran;
  InternetConnectionController::DoAfterConnectionAvailable([&] { ran.push_back("online now"); });
  EXPECT_EQ(ran, std::vector<std::string>{"online now"});  // ran before returning
  reach_ = NetworkReachability::NotReachable;
  Poll();
  InternetConnectionController::DoAfterConnectionAvailable([&] { ran.push_back("first"); });
  InternetConnectionController::DoAfterConnectionAvailable([&] { ran.push_back("second"); });
  Poll();  // still offline: nothing
  reach_ = NetworkReachability::ReachableViaCarrierDataNetwork;
  Poll();
  reach_ = NetworkReachability::NotReachable;
  Poll();
  reach_ = NetworkReachability::ReachableViaLocalAreaNetwork;
  Poll();
  EXPECT_EQ(ran, (std::vector<std::string>{"online now", "first", "second"}));
}

}  // namespace
