// Tracking authorization on Android: no prompt, the status stays NotNecessary, callbacks run
// before the call returns, the request flag is stored once, and the remote switch is obeyed.

#include <gtest/gtest.h>

#include <string>

#include "gm/core/tolmar_gm/remote_settings/tol_remote_settings_provider.h"
#include "gm/core/tolmar_gm/tol_gm.h"
#include "gm/core/tolmar_gm/tol_gm_config.h"
#include "gm/integrations/tolmar_gm/idfa/tol_gm_idfa_controller.h"
#include "platform/store/preference_service.h"
#include "platform/store/preference_store.h"
#include "tests/fixtures/gm/gm_harness.h"

namespace {

using TolmarGM::TolGm;
using TolmarGM::TolGmIDFAController;
using TolmarGM::Models::IDFAAuthorizationStatus;

// IosLines looks for this inside the warning lines, so it must match the logged text letter for
// letter, spelling included.
constexpr const char* kOnlyOnIos = "Request Authorization is ONLY avaliable in iOS";

// Each test starts with LaunchWithSettings, which builds the harness. The checks that hold for the
// whole suite (no events, status NotNecessary) stand in TearDown, so a new test gets them without
// repeating them.
class IdfaTest : public ::testing::Test {
 protected:
  // A launch whose remote settings are `settings`, restored offline from the stored copy.
  void LaunchWithSettings(const std::string& settings) {
    Engine::DeviceProfile profile;
    // Set before the harness is built: with no network the launch has to take its settings from
    // the stored copy.
    profile.networkReachability = Engine::NetworkReachability::NotReachable;
    harness_ = std::make_unique<TestFixtures::GmHarness>(TestFixtures::GmHarnessOptions{.profile = profile});
    // Written before TolGm::Initialize below, which is the launch that restores it.
    Engine::PrefsOf(harness_->Runtime()).SetString("settings", settings);
    TolGmIDFAController::Initialize();
    // Both handlers are added before the library starts, so an event raised during the launch
    // would be counted as well.
    TolGmIDFAController::AuthorizationStatusChanged().Add([this](IDFAAuthorizationStatus) { ++statusEvents_; });
    TolGmIDFAController::IDFANativeUiAuthorizationInitiated().Add([this](bool, bool, int) { ++nativeEvents_; });
    TolGm::Initialize(std::make_shared<TolmarGM::TolGmConfig>(1001, "unused-offline"));
    ASSERT_TRUE(harness_->StepUntil([] { return TolGm::RemoteSettings().IsInitialized; }, 0.05));
  }
  int IosLines() const {
    int count = 0;
    for (const auto& text : harness_->Log().Texts(Engine::LogKind::Warning))
      if (text.find(kOnlyOnIos) != std::string::npos) ++count;
    return count;
  }
  // The status is read while the harness still exists, so the reset comes last.
  void TearDown() override {
    EXPECT_EQ(statusEvents_, 0);
    EXPECT_EQ(nativeEvents_, 0);
    EXPECT_EQ(TolGmIDFAController::IDFAAuthorizationStatus(), IDFAAuthorizationStatus::NotNecessary);
    harness_.reset();
  }

  std::unique_ptr<TestFixtures::GmHarness> harness_;
  int statusEvents_ = 0;
  int nativeEvents_ = 0;
};

TEST_F(IdfaTest, TryToInitiateRunsTheCallbackOnceBeforeReturning) {
  LaunchWithSettings("{}");
  int calls = 0;
  TolGmIDFAController::TryToInitiateAuthorization(true, true, [&] { ++calls; });
  // Checked without stepping a frame in between, so a callback put off to a later frame would fail
  // here.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(IosLines(), 1);
  TolGmIDFAController::ExecuteCallback();
  EXPECT_EQ(calls, 1) << "the callback is cleared after it ran";
  TolGmIDFAController::TryToInitiateAuthorization();
  EXPECT_EQ(IosLines(), 2) << "without a callback it only logs";
}

struct RequestCase {
  const char* name;
  const char* settings;
  // The stored flag before the first request. It doubles as the default passed to GetInt in the
  // test, so "absent" needs no check of its own.
  int storedBefore;  // -1: absent
  bool stores;
};

// IdfaTest already derives from Test, so the parameter is added through WithParamInterface;
// TestWithParam would bring in a second Test base.
class IdfaRequestTest : public IdfaTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(IdfaRequestTest, ARequestIsMadeOnceAndOnlyWhenEnabled) {
  const RequestCase& c = GetParam();
  LaunchWithSettings(c.settings);
  Engine::PreferenceStore& prefs = Engine::PrefsOf(harness_->Runtime());
  // Stored after the launch, so the case with 1 passes only if the controller reads the store when
  // asked and not a value remembered from start-up.
  if (c.storedBefore >= 0) prefs.SetInt(TolGmIDFAController::IDFAAuthorizationRequestedKey, c.storedBefore);
  EXPECT_EQ(TolGmIDFAController::IDFAAuthorizationRequested(), c.storedBefore == 1);
  TolGmIDFAController::RequestAuthorization();
  // The second call shows that the first one stored the flag: an enabled case logs one line for
  // the two calls, not two.
  TolGmIDFAController::RequestAuthorization();
  EXPECT_EQ(IosLines(), c.stores ? 1 : 0);
  if (c.stores) {
    EXPECT_EQ(prefs.GetInt(TolGmIDFAController::IDFAAuthorizationRequestedKey, -1), 1);
  } else {
    // A refused request leaves the store alone. For DisabledRemotely nothing was stored, so GetInt
    // returns its default -1, which equals storedBefore; for AlreadyRequested the 1 is still
    // there.
    EXPECT_EQ(prefs.GetInt(TolGmIDFAController::IDFAAuthorizationRequestedKey, -1), c.storedBefore);
  }
}

// A stored 2 is not "requested": the first request stores 1.
INSTANTIATE_TEST_SUITE_P(Cases, IdfaRequestTest,
                         ::testing::Values(RequestCase{"Enabled", "{\"idfaAuthorizationEnabled\": true}", -1, true},
                                           RequestCase{"DisabledRemotely", "{\"idfaAuthorizationEnabled\": false}", -1,
                                                       false},
                                           RequestCase{"AlreadyRequested", "{}", 1, false},
                                           RequestCase{"StoredTwoReadsFalse", "{}", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IdfaTest, TheRemoteSwitchesTakeTheirValuesOrKeepTheirDefaults) {
  LaunchWithSettings("{\"idfaAuthorizationInterval\": 7, \"idfaAuthorizationWithCustomUi\": true}");
  EXPECT_EQ(static_cast<int>(*TolGmIDFAController::AuthorizationInterval()), 7);
  EXPECT_TRUE(static_cast<bool>(*TolGmIDFAController::AuthorizationWithCustomUi()));
  // The threshold and the enabled switch are not in the settings above, so these two lines check
  // the defaults, 1 and true.
  EXPECT_EQ(static_cast<int>(*TolGmIDFAController::AuthorizationInitialThreshold()), 1);
  EXPECT_TRUE(static_cast<bool>(*TolGmIDFAController::AuthorizationEnabled()));
}

}  // namespace
