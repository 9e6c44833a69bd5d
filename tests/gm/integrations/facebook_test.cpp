// The Facebook bridge on Android against the platform's local SDK: started by the
// after-first-scene-load initialization, tracking on, one activation; an SDK initialized
// already; a failed start; the hide-game callback driving the time scale.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gm/integrations/gm_integrations.h"
#include "gm/integrations/tolmar_facebook/tol_facebook_controller.h"
#include "platform/sdk/facebook_sdk.h"
#include "tests/fixtures/gm/gm_harness.h"

namespace {

using Call = Engine::FacebookSdkCall;
using Sdk = Engine::LocalFacebookSdk;

// Builds a fresh runtime with the integrations installed and one scene registered at index 0.
// Tests adjust the local SDK first and then call LoadFirstScene(), since loading that scene is
// what starts the bridge.
class FacebookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_ = std::make_unique<TestFixtures::GmHarness>();
    // Installed before any scene is loaded, so the start that waits for the first scene load is
    // already in place when LoadFirstScene() runs.
    TolmarGM::Integrations::Install();
    harness_->Runtime().Scenes().Add("first", [](Engine::Runtime& runtime) { runtime.CreateObject("Anything"); });
  }
  // The SDK belongs to a service of the harness's runtime, so the reference must not be kept
  // beyond TearDown.
  Sdk& Local() { return *harness_->Runtime().GetService<Engine::FacebookSdkService>().Local(); }
  // The bridge's own lines, in order.
  std::vector<std::string> BridgeLines() const {
    // The iOS line is picked by its wording and the others by the controller's tag. Entries keep
    // their logged order, which the tests rely on when they index into the result.
    std::vector<std::string> lines;
    for (const auto& entry : harness_->Log().Entries())
      if (entry.text.find("[TolFacebookController]") != std::string::npos ||
          entry.text.find("ONLY avaliable in iOS") != std::string::npos)
        lines.push_back(entry.text);
    return lines;
  }
  void LoadFirstScene() {
    harness_->Runtime().LoadScene(0);
    // One frame lets the start run. It does not complete the SDK's initialization, so tests that
    // need the completed state step once more.
    harness_->Runtime().Step(1.0 / 60);
  }
  void TearDown() override { harness_.reset(); }

  std::unique_ptr<TestFixtures::GmHarness> harness_;
};

// Checks the index before reading, so a line that was never logged gives a failed expectation and
// not an out-of-range access.
bool Has(const std::vector<std::string>& lines, std::size_t at, const std::string& fragment) {
  return at < lines.size() && lines[at].find(fragment) != std::string::npos;
}

TEST_F(FacebookTest, TheFirstSceneStartsTheSdkWhichCompletesNextFrameAndActivatesOnce) {
  LoadFirstScene();
  // Each record is a call name with an optional flag; nullopt marks calls that carry none, such as
  // the init call itself.
  EXPECT_EQ(Local().Calls(), (std::vector<Call>{{Sdk::InitCall, std::nullopt}})) << "completion waits a frame";
  harness_->Runtime().Step(1.0 / 60);
  harness_->Runtime().LoadScene(0);  // a later scene load starts nothing again
  harness_->StepSeconds(0.5, 1.0 / 60);
  // The order matters as much as the set: completion first, then tracking, then activation. One
  // entry of each also proves that the second scene load and the extra half second repeated
  // nothing.
  EXPECT_EQ(Local().Calls(), (std::vector<Call>{{Sdk::InitCall, std::nullopt},
                                                {Sdk::InitCompleteCall, true},
                                                {Sdk::SetAdvertiserTrackingEnabledCall, true},
                                                {Sdk::ActivateAppCall, std::nullopt}}));
  const auto lines = BridgeLines();
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(Has(lines, 0, "[Initialize]: Initializing Facebook SDK"));
  EXPECT_TRUE(Has(lines, 1, "Facebook initialize result: True"));
  EXPECT_TRUE(Has(lines, 2, "Request Authorization is ONLY avaliable in iOS"));
  EXPECT_TRUE(Has(lines, 3, "Facebook activated"));
}

TEST_F(FacebookTest, AnSdkInitializedAlreadyActivatesAtOnceAndSaysSoAfterwards) {
  Local().SetAlreadyInitialized();
  LoadFirstScene();
  // Neither the init call nor its completion appears, and a single frame is enough, because there
  // is no asynchronous start to wait for.
  EXPECT_EQ(Local().Calls(),
            (std::vector<Call>{{Sdk::SetAdvertiserTrackingEnabledCall, true}, {Sdk::ActivateAppCall, std::nullopt}}));
  const auto lines = BridgeLines();
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  // Activation is logged before the note that the SDK was already initialized, so the note sits
  // last in the list.
  EXPECT_TRUE(Has(lines, 1, "Facebook activated"));
  EXPECT_TRUE(Has(lines, 2, "Facebook SDK is already INITIALIZED!"));
}

TEST_F(FacebookTest, AFailedStartIsAnErrorAndActivatesNothing) {
  Local().SetInitSucceeds(false);
  LoadFirstScene();
  harness_->StepSeconds(0.5, 1.0 / 60);
  // The completion is recorded with false and the list ends there: no tracking flag is set and no
  // activation follows, even after half a second of further frames.
  EXPECT_EQ(Local().Calls(), (std::vector<Call>{{Sdk::InitCall, std::nullopt}, {Sdk::InitCompleteCall, false}}));
  EXPECT_TRUE(harness_->Log().Contains(Engine::LogKind::Error, "Failed to Initialize the Facebook SDK"));
}

TEST_F(FacebookTest, TheSdkHidingTheGameStopsGameTimeUntilItShowsItAgain) {
  LoadFirstScene();
  // Completes the initialization begun in LoadFirstScene(), so the hide and show callbacks below
  // arrive at a started SDK.
  harness_->Runtime().Step(1.0 / 60);
  Local().ShowGame(false);
  EXPECT_EQ(harness_->Runtime().Time().timeScale, 0.0f);
  Local().ShowGame(true);
  EXPECT_EQ(harness_->Runtime().Time().timeScale, 1.0f);
}

}  // namespace
