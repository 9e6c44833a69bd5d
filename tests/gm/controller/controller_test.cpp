// The GM controller against the real tracker: creation and the first-frame guard, the secret
// key's sources, the handshake it starts, the update check (also when the settings came from
// the stored copy before the handshake), quality levels as screen resolutions, and the lifecycle
// relays.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gm/controller/tolmar_games/tol_gm_controller.h"
#include "gm/core/tolmar_gm/remote_settings/tol_remote_settings_provider.h"
#include "gm/core/tolmar_gm/tol_gm.h"
#include "gm/core/tolmar_gm/tol_gm_config.h"
#include "gm/core/tolmar_gm/tol_gm_secret.h"
#include "gm/integrations/tolmar_gm/live_tune/tol_gm_live_tune.h"
#include "platform/input/screen.h"
#include "platform/store/preference_service.h"
#include "platform/store/preference_store.h"
#include "tests/fixtures/gm/gm_harness.h"
#include "tests/fixtures/tracker/tracker_process.h"
#include "tests/fixtures/tracker/tracker_suite.h"

namespace {

using TolmarGM::TolGm;
using TolmarGM::TolGmControllerBase;
using TolmarGM::TolGmSecret;
using Status = TolGm::InitializationStatus;

// Runs a scene's GM controller frame by frame against a tracker process and checks what reaches
// TolGm, the static controller events, the log and the preferences. Launch builds a harness on the
// test's data folder, AddController puts the component into its runtime, and the StepUntil waits
// advance frames until the library has settled. Each test supplies its key, if it has one, before
// AddController; a key file is loaded after Launch because a loaded key belongs to the runtime. A
// second Launch in one test keeps the folder and the install id but replaces the runtime, so
// stored settings carry over while event handlers must be added again.
constexpr int kTooOldGame = 3001;   // the tracker's minimum client version 1.3
constexpr int kCurrentGame = 3002;  // minimum 1.2, the device's own version
constexpr const char* kTooOldSecret = "controller-test-secret-3001";
constexpr const char* kCurrentSecret = "controller-test-secret-3002";

// The controller as a scene sets it up: the game id is scene data.
class SceneController : public TolmarGames::TolGmController {
 public:
  // The id is set during construction, so it is in place before any lifecycle hook of the
  // component can read it.
  explicit SceneController(int gameId = kCurrentGame) { _gameId = gameId; }
};

// Reads in binary so that the search sees the stored bytes unchanged. A file that cannot be opened
// gives an empty string.
std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The tracker, server_, comes from the suite with the controller games loaded; the data folder,
// the harness and the update counter belong to one test.
class ControllerTest
    : public TestFixtures::TrackerSuite<::testing::Test, &TestFixtures::GamesOf<TestFixtures::kControllerGames>> {
 protected:
  // The environment variable belongs to the whole process. Left set, it would hand a key to the
  // next test, and a case that expects no key would start the handshake.
  void TearDown() override {
    harness_.reset();
    unsetenv(TolGmSecret::EnvironmentVariable);
  }

  // A launch of this test's install; the same data folder makes a later launch of it.
  void Launch(Engine::NetworkReachability reachability = Engine::NetworkReachability::ReachableViaLocalAreaNetwork) {
    // The old harness has to end first. Assigning straight to harness_ would build the new runtime
    // while the old one still holds the same data folder.
    harness_.reset();
    Engine::DeviceProfile profile;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The full test name serves as the install id, so tests sharing one tracker do not share a
    // player, while two launches in one test do.
    profile.androidId = std::string(info->test_suite_name()) + "." + info->name();
    // Names of parameterised tests contain slashes: "Sources/ControllerSecretTest" becomes
    // "Sources-ControllerSecretTest".
    for (char& c : profile.androidId) c = (c == '/') ? '-' : c;
    profile.networkReachability = reachability;
    harness_ = std::make_unique<TestFixtures::GmHarness>(TestFixtures::GmHarnessOptions{
        .profile = profile, .caFile = server_->CaFile(), .dataDir = data_.Path(), .trackerUrl = server_->BaseUrl()});
    // Each launch counts its own announcements; without the reset, one from an earlier launch
    // would be counted again.
    updateRequired_ = 0;
    // Static calls reach the newest runtime, so the handler is added once the new harness exists
    // and before a controller can raise the event.
    TolGmControllerBase::UpdateRequired().Add([this] { ++updateRequired_; });
  }
  SceneController& AddController(int gameId = kCurrentGame) {
    // The component lives in the current harness's runtime, so the returned reference must not be
    // used after the next Launch.
    return harness_->Runtime().CreateObject("TolGmController").AddComponent<SceneController>(gameId);
  }
  bool WaitForReady() {
    // Both flags are needed. The controller can be initialized from stored settings while the
    // handshake of TolGm is still outstanding.
    return harness_->StepUntil([] { return TolGmControllerBase::IsInitialized() && TolGm::IsInitialized(); }, 0.05);
  }

  TestFixtures::TempFolder data_;
  std::unique_ptr<TestFixtures::GmHarness> harness_;
  // Counts rather than flags, so that a repeated announcement fails a test.
  int updateRequired_ = 0;
};

// The temporary stream is destroyed at the end of the statement, so the text is written and the
// file closed before a caller loads it.
void WriteFile(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// Where the key comes from: a named file wins over the environment; without either the
// library stays idle and says how to give one.
struct SecretCase {
  const char* name;
  const char* fileKey;         // null: no file named
  const char* environmentKey;  // null: variable unset
  bool initializes;
};

class ControllerSecretTest : public ControllerTest, public ::testing::WithParamInterface<SecretCase> {};

TEST_P(ControllerSecretTest, TheKeyComesFromTheNamedFileOrTheEnvironment) {
  const SecretCase& c = GetParam();
  // The runtime must exist before LoadFromFile, which keeps the key with it.
  Launch();
  if (c.fileKey != nullptr) {
    // The added newline checks that the line end does not become part of the key: the
    // configuration must hold the text without it.
    WriteFile(data_.Path() / "secret.txt", std::string(c.fileKey) + "\n");
    TolGmSecret::LoadFromFile(data_.Path() / "secret.txt");
  }
  if (c.environmentKey != nullptr) setenv(TolGmSecret::EnvironmentVariable, c.environmentKey, 1);
  AddController();
  if (c.initializes) {
    ASSERT_TRUE(WaitForReady()) << ToString(TolGm::Status());
    // With both sources given, the environment holds "wrong-key", so finding the file's key here
    // proves which one won.
    EXPECT_EQ(TolGm::Config()->SecretKey(), c.fileKey != nullptr ? c.fileKey : c.environmentKey);
    return;
  }
  // Two seconds of frames give a mistaken start time to show before the idle state is checked.
  harness_->StepSeconds(2);
  EXPECT_EQ(TolGm::Status(), Status::NotStarted);
  EXPECT_EQ(TolGm::Config(), nullptr);
  EXPECT_TRUE(harness_->Log().Contains(Engine::LogKind::Error, "--gm-secret-file FILE"));
  EXPECT_TRUE(harness_->Log().Contains(Engine::LogKind::Error, "TOLGM_SECRET_KEY"));
}

// The last case sets the variable to two blanks, which must count as no key, just like an unset
// variable.
INSTANTIATE_TEST_SUITE_P(Sources, ControllerSecretTest,
                         ::testing::Values(SecretCase{"FileWinsOverEnvironment", kCurrentSecret, "wrong-key", true},
                                           SecretCase{"Environment", nullptr, kCurrentSecret, true},
                                           SecretCase{"Neither", nullptr, nullptr, false},
                                           SecretCase{"EmptyEnvironment", nullptr, "  ", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers a file that does not exist, one with nothing but white space and one with two lines. The
// message must contain the full path so that the user can tell which file was meant.
TEST(TolGmSecretTest, UnusableFilesAreRefusedWithTheirName) {
  Engine::Runtime runtime;  // a loaded key would be its own
  TestFixtures::TempFolder folder;
  WriteFile(folder.Path() / "empty", "\n \n");
  WriteFile(folder.Path() / "two-lines", "first\nsecond\n");
  for (const char* name : {"missing", "empty", "two-lines"}) {
    const auto file = folder.Path() / name;
    try {
      TolGmSecret::LoadFromFile(file);
      // Records the failure without leaving the loop, so the remaining files are still tried. An
      // exception of an unrelated type is not caught here and fails the test.
      ADD_FAILURE() << name << " was accepted";
    } catch (const TolmarGM::SecretKeyError& e) {
      EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
    }
  }
}

TEST_F(ControllerTest, PauseAndFocusDuringTheFirstPhysicsStepAreSwallowedThenRelayed) {
  Launch();
  setenv(TolGmSecret::EnvironmentVariable, kCurrentSecret, 1);
  std::vector<std::string> events;
  TolGmControllerBase::PauseStateChanged().Add([&](bool paused) { events.push_back(paused ? "pause" : "resume"); });
  TolGmControllerBase::FocusStateChanged().Add([&](bool focused) { events.push_back(focused ? "focus" : "blur"); });
  SceneController& controller = AddController();
  Engine::Runtime& runtime = harness_->Runtime();
  // A frame of 0.005 s is shorter than the 0.02 s physics step, so no physics step has run and the
  // first-frame guard is still up, although the configuration already exists.
  runtime.Step(0.005);  // the before-first-frame hook ran; the physics step is 0.02 s
  ASSERT_NE(TolGm::Config(), nullptr);
  ASSERT_TRUE(controller.IsFirstFrame());
  runtime.SetApplicationPause(true);
  runtime.SetApplicationFocus(false);
  EXPECT_TRUE(events.empty());
  // A swallowed pause must leave no trace in the preferences either, not just raise no event.
  EXPECT_FALSE(Engine::PrefsOf(runtime).HasKey(TolmarGM::TolGmConfig::LastActiveAtKey));
  EXPECT_TRUE(harness_->Log().Contains(Engine::LogKind::Warning, "On first frame. Will not fire Pause event."));

  // Ten frames of 0.01 s pass the 0.02 s physics step several times, which lowers the guard.
  harness_->StepSeconds(0.1, 0.01);
  ASSERT_FALSE(controller.IsFirstFrame());
  runtime.SetApplicationPause(true);
  EXPECT_EQ(Engine::PrefsOf(runtime).GetString(TolmarGM::TolGmConfig::LastActiveAtKey),
            TolmarGM::TolGmConfig::FormatStoredDate(harness_->UtcNow()));
  // Deleting the date the pause has just stored makes a write by the following resume visible.
  Engine::PrefsOf(runtime).DeleteKey(TolmarGM::TolGmConfig::LastActiveAtKey);
  runtime.SetApplicationPause(false);
  runtime.SetApplicationFocus(true);
  // Holds just the three changes made after the guard fell; the early pause and blur are not
  // replayed later.
  EXPECT_EQ(events, (std::vector<std::string>{"pause", "resume", "focus"}));
  EXPECT_FALSE(Engine::PrefsOf(runtime).HasKey(TolmarGM::TolGmConfig::LastActiveAtKey)) << "a resume stores nothing";

  int quits = 0;
  TolGmControllerBase::ApplicationQuit().Add([&] { ++quits; });
  runtime.Quit();
  EXPECT_EQ(quits, 1);
  // The key was absent before Quit, so its presence shows that quitting stored the date.
  EXPECT_TRUE(Engine::PrefsOf(runtime).HasKey(TolmarGM::TolGmConfig::LastActiveAtKey));
}

struct VersionCase {
  const char* name;
  int gameId;
  const char* secret;
  // Expected number of UpdateRequired events, not a flag.
  int updateRequired;
};

class ControllerVersionTest : public ControllerTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(ControllerVersionTest, AMinimumAboveTheClientVersionRaisesUpdateRequiredOnce) {
  const VersionCase& c = GetParam();
  Launch();
  setenv(TolGmSecret::EnvironmentVariable, c.secret, 1);
  AddController(c.gameId);
  ASSERT_TRUE(WaitForReady());
  // A further second of frames lets a late or repeated event show up in the count.
  harness_->StepSeconds(1);
  EXPECT_EQ(updateRequired_, c.updateRequired);
}

INSTANTIATE_TEST_SUITE_P(Versions, ControllerVersionTest,
                         ::testing::Values(VersionCase{"Minimum13Client12", kTooOldGame, kTooOldSecret, 1},
                                           VersionCase{"Minimum12Client12", kCurrentGame, kCurrentSecret, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, SettingsRestoredOfflineStillAnnounceARequiredUpdateOnceTheHandshakeSucceeds) {
  setenv(TolGmSecret::EnvironmentVariable, kTooOldSecret, 1);
  Launch();  // first launch stores the remote settings
  AddController(kTooOldGame);
  ASSERT_TRUE(WaitForReady());

  // The same folder brings back the settings stored by the first launch, and the counter starts
  // again from zero.
  Launch(Engine::NetworkReachability::NotReachable);  // the next launch starts offline
  AddController(kTooOldGame);
  // Waits for the controller alone: offline, the handshake cannot finish, so WaitForReady would
  // not succeed.
  ASSERT_TRUE(harness_->StepUntil([] { return TolGmControllerBase::IsInitialized(); }, 0.05));
  EXPECT_FALSE(TolGm::IsInitialized());
  EXPECT_TRUE(harness_->Log().Contains(Engine::LogKind::Error, "Tolmar GM is not initialized yet!"));
  // Restored settings already carry the minimum version, yet nothing may be announced until the
  // handshake has succeeded.
  EXPECT_EQ(updateRequired_, 0);

  harness_->Device().SetInternetReachability(Engine::NetworkReachability::ReachableViaLocalAreaNetwork);
  ASSERT_TRUE(harness_->StepUntil([] { return TolGm::IsInitialized(); }, 0.05));
  harness_->StepSeconds(1);
  EXPECT_EQ(updateRequired_, 1);
}

// A later launch whose handshake stalls (the tracker holds it far past its time-out): the
// request ends at the first attempt's time-out, the remote settings come from the stored copy
// then, the retry is taken, and the update check runs once it is.
TEST_F(ControllerTest, AStalledHandshakeEndsAtItsTimeOutAndItsRetryBringsTheUpdateCheck) {
  setenv(TolGmSecret::EnvironmentVariable, kTooOldSecret, 1);
  Launch();  // first launch stores the remote settings
  AddController(kTooOldGame);
  ASSERT_TRUE(WaitForReady());

  Launch();
  std::vector<std::pair<long, double>> handshakes;  // status, milliseconds
  // The observer belongs to this launch's client, so the first launch's handshake is not in the
  // list. A status of 0 stands for a request that got no answer.
  harness_->Http().SetTraceObserver([&handshakes](const Engine::HttpTraceEntry& entry) {
    if (entry.endpoint.ends_with("/initialize")) handshakes.emplace_back(entry.status, entry.milliseconds);
  });
  // The count of 1 delays just the first attempt, so the retry gets a prompt answer.
  server_->OrderFault({{"endpoint", "/initialize"}, {"count", "1"}, {"delayMs", "8000"}});
  constexpr double kScale = 0.05;  // the first attempt's 5 s become 250 ms
  harness_->Http().SetTimeoutScale(kScale);
  AddController(kTooOldGame);
  ASSERT_TRUE(
      harness_->StepUntil([] { return TolGmControllerBase::IsInitialized(); }, 0.02, std::chrono::milliseconds(6000)));
  // Restored before the retry goes out, which then has its full time-out.
  harness_->Http().SetTimeoutScale(1);
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_EQ(handshakes[0].first, 0);
  // The bounds come to 225 ms and 1750 ms. Both lie far below the 8000 ms delay, so the request
  // must have ended by its time-out and not by the late answer.
  EXPECT_GE(handshakes[0].second, 5000 * kScale * 0.9);
  EXPECT_LE(handshakes[0].second, 5000 * kScale + 1500);
  EXPECT_FALSE(TolGm::IsInitialized());
  EXPECT_EQ(TolGm::Status(), Status::Failed);
  EXPECT_TRUE(TolGm::RemoteSettings().IsRemoteSettingsReceived) << "settings from the stored copy";
  EXPECT_EQ(updateRequired_, 0);

  ASSERT_TRUE(harness_->StepUntil([] { return TolGm::IsInitialized(); }, 0.05));
  harness_->StepSeconds(1);
  ASSERT_EQ(handshakes.size(), 2u);
  EXPECT_EQ(handshakes[1].first, 200);
  EXPECT_EQ(updateRequired_, 1);
}

struct QualityCase {
  int level;
  int width;
  int height;
  // Whether ResolutionChanged is expected; level 10 keeps the initial size and must raise nothing.
  bool raised;
};

class ControllerQualityTest : public ControllerTest, public ::testing::WithParamInterface<QualityCase> {};

TEST_P(ControllerQualityTest, AQualityLevelScalesTheInitialResolution) {
  const QualityCase& c = GetParam();
  Launch();
  setenv(TolGmSecret::EnvironmentVariable, kCurrentSecret, 1);
  // Stored after Launch, because the preferences belong to the runtime, and before the controller
  // starts, so that tuning finds the level.
  Engine::PrefsOf(harness_->Runtime()).SetInt(TolmarGM::TolGmLiveTune::QualitySettingKey, c.level);
  std::vector<std::pair<int, int>> changes;
  TolGmControllerBase::ResolutionChanged().Add([&](int w, int h) { changes.emplace_back(w, h); });
  AddController();
  // LiveTune can still be null in early frames, so it is tested before its flag is read.
  ASSERT_TRUE(harness_->StepUntil([] { return TolGm::LiveTune() && TolGm::LiveTune()->IsTuningCompleted; }, 0.05));
  const Engine::Screen& screen = Engine::Screen::Current();
  EXPECT_EQ(screen.Width(), c.width);
  EXPECT_EQ(screen.Height(), c.height);
  if (c.raised) {
    // The whole list is compared, so a second event or an intermediate size would fail.
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{c.width, c.height}}));
  } else {
    EXPECT_TRUE(changes.empty());
  }
}

// The device profile's screen is 1080 x 2340; level 1 is half of it, level 9 rounds 1020.0 and
// 2210.0 (17/18 of the size).
INSTANTIATE_TEST_SUITE_P(Levels, ControllerQualityTest,
                         ::testing::Values(QualityCase{10, 1080, 2340, false}, QualityCase{1, 540, 1170, true},
                                           QualityCase{9, 1020, 2210, true}));

TEST_F(ControllerTest, DoAfterInitializedRunsAtOnceWhenReady) {
  Launch();
  setenv(TolGmSecret::EnvironmentVariable, kCurrentSecret, 1);
  int early = 0;
  // Registered before a controller exists, so this callback has to wait for the start.
  TolGmControllerBase::DoAfterInitialized([&] { ++early; });
  AddController();
  ASSERT_TRUE(WaitForReady());
  int late = 0;
  TolGmControllerBase::DoAfterInitialized([&] { ++late; });
  // Checked with no frame in between, which proves the callback ran inside the call. The second of
  // frames that follows shows that neither callback runs twice.
  EXPECT_EQ(late, 1);
  harness_->StepSeconds(1);
  EXPECT_EQ(early, 1);
  EXPECT_EQ(late, 1);
}

TEST_F(ControllerTest, TheSecretKeyReachesNoLogLineAndNoStoredFile) {
  Launch();
  WriteFile(data_.Path() / "secret.txt", kCurrentSecret);
  TolGmSecret::LoadFromFile(data_.Path() / "secret.txt");
  AddController();
  ASSERT_TRUE(WaitForReady());
  // Pausing stores the last active date, so the preferences are written before the folder is
  // searched.
  harness_->Runtime().SetApplicationPause(true);
  harness_->StepSeconds(1);
  for (const auto& entry : harness_->Log().Entries())
    EXPECT_EQ(entry.text.find(kCurrentSecret), std::string::npos) << entry.text;
  // The key file lies in the searched folder and holds the key by design, so it has to go before
  // the scan.
  std::filesystem::remove(data_.Path() / "secret.txt");
  for (const auto& file : std::filesystem::recursive_directory_iterator(data_.Path())) {
    if (file.is_regular_file()) {
      EXPECT_EQ(ReadAll(file.path()).find(kCurrentSecret), std::string::npos) << file.path();
    }
  }
}

}  // namespace
