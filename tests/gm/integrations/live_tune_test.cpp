// Live quality tuning against the real tracker: the three start sources, quick tune, the
// snapshot-and-apply steps with their loop detection, finalize, and the "/performance" report
// (also when the tracker refuses it first). Frame rates are set through the frame step: a
// headless runtime measures its own virtual frame clock.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "gm/core/tolmar_gm/tol_gm.h"
#include "gm/core/tolmar_gm/tol_gm_config.h"
#include "gm/integrations/gm_integrations.h"
#include "gm/integrations/tolmar_gm/live_tune/tol_gm_live_tune.h"
#include "platform/store/preference_service.h"
#include "platform/store/preference_store.h"
#include "tests/fixtures/gm/gm_harness.h"
#include "tests/fixtures/tracker/tracker_process.h"
#include "tests/fixtures/tracker/tracker_suite.h"

namespace {

using TolmarGM::TolGm;
using TolmarGM::TolGmLiveTune;
using Source = TolGmLiveTune::LiveTuneSource;

constexpr int kTuneGame = 3002;         // live tuning on, no server level
constexpr int kServerLevelGame = 3003;  // the server sends level 7

// Any id other than kServerLevelGame gets the tuning game's value, so a further game needs a
// branch of its own here.
const char* SecretOf(int gameId) {
  return gameId == kServerLevelGame ? "controller-test-secret-3003" : "controller-test-secret-3002";
}

// The usual course of a test is Start, then RunAt or OpenAtFullQuality to get past quick tune,
// then pairs of Snapshot and ApplyResult. The handlers added in Start fill applied_ and
// completed_, while Reports and PerformanceExchanges show what reached the tracker.
class LiveTuneTest
    : public TestFixtures::TrackerSuite<::testing::Test, &TestFixtures::GamesOf<TestFixtures::kControllerGames>> {
 protected:
  // The device of this test; its model names its performance reports at the tracker.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    model_ = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized tests have slashes in their names: the suite "Rates/QuickTuneTest" becomes
    // "Rates-QuickTuneTest" in the model.
    for (char& c : model_) c = (c == '/') ? '-' : c;
    Engine::DeviceProfile profile;
    profile.androidId = model_;
    profile.model = model_;
    harness_ = std::make_unique<TestFixtures::GmHarness>(TestFixtures::GmHarnessOptions{
        .profile = profile, .caFile = server_->CaFile(), .trackerUrl = server_->BaseUrl()});
  }
  void TearDown() override { harness_.reset(); }

  // The library as the controller starts it, with live tuning plugged in.
  TolGmLiveTune& Start(int gameId = kTuneGame) {
    TolmarGM::Integrations::Install();
    TolGm facade{TolmarGM::Models::TolGmGameSettings()};
    // The handlers are added after Install and before Initialize, so a level applied during
    // start-up is recorded too.
    TolGm::LiveTune()->QualitySettingsApplied.Add([this](int level) { applied_.push_back(level); });
    TolGm::LiveTune()->TuningCompleted.Add(
        [this](int level, int fps, Source source) { completed_.emplace_back(level, fps, source); });
    TolGm::Initialize(std::make_shared<TolmarGM::TolGmConfig>(gameId, SecretOf(gameId)));
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(harness_->StepUntil([] { return TolGm::IsInitialized(); }, 1.0 / 60));
    return *TolGm::LiveTune();
  }
  // Frames at `fps` until `done` holds (bounded).
  bool RunAt(float fps, const std::function<bool()>& done) {
    // The frame step is the inverse of the rate: 46 fps gives steps of about 21.7 ms.
    return harness_->StepUntil(done, 1.0 / fps, std::chrono::seconds(20));
  }
  // Reads the log without consuming it, so a fragment stays found once it was logged. Waiting for
  // a second line of the same kind needs a count, as Snapshot does.
  bool Logged(const std::string& fragment) const {
    return harness_->Log().Contains(Engine::LogKind::Warning, fragment) ||
           harness_->Log().Contains(Engine::LogKind::Info, fragment) ||
           harness_->Log().Contains(Engine::LogKind::Error, fragment);
  }
  // This device's performance reports stored by the tracker.
  std::vector<nlohmann::json> Reports() const {
    std::vector<nlohmann::json> found;
    const nlohmann::json dump = server_->Dump();
    // Filtered by model, so reports from other tests' devices do not count.
    for (const auto& row : dump["performance"])
      if (row["device_model"] == model_) found.push_back(row);
    return found;
  }
  // Counts requests, refused ones included, whereas Reports sees what was stored. After one
  // refusal and one success this gives 2 and Reports gives one row.
  int PerformanceExchanges() const {
    int count = 0;
    const nlohmann::json dump = server_->Dump();
    for (const auto& exchange : dump["exchanges"]) {
      if (exchange["endpoint"] != "/performance") continue;
      // A field is a name and value pair; the size is checked before the two are indexed.
      for (const auto& field : exchange["fields"])
        if (field.size() == 2 && field[0] == "deviceModel" && field[1] == model_) ++count;
    }
    return count;
  }
  // Quick tune at 46 fps leaves the tuning open at level 10 (with a sample recorded for it).
  void OpenAtFullQuality(TolGmLiveTune& tune) {
    ASSERT_TRUE(RunAt(46, [this] { return Logged("No need to QuickTune!"); }));
    ASSERT_FALSE(tune.IsTuningCompleted);
  }
  void Snapshot(TolGmLiveTune& tune, float fps) {
    tune.TakeSnapshot(1);
    // The count is taken once, when the lambda is made and before the first frame runs, so the
    // wait ends with this snapshot's average line and not an earlier one.
    ASSERT_TRUE(RunAt(fps, [this, before = SnapshotCount()] { return SnapshotCount() > before; }));
  }
  std::size_t SnapshotCount() const {
    std::size_t count = 0;
    for (const auto& text : harness_->Log().Texts(Engine::LogKind::Warning))
      if (text.find("## Average FPS: ") != std::string::npos) ++count;
    return count;
  }

  std::unique_ptr<TestFixtures::GmHarness> harness_;
  std::string model_;
  std::vector<int> applied_;
  std::vector<std::tuple<int, int, Source>> completed_;
};

struct QuickTuneCase {
  const char* name;
  float fps;
  // The levels announced through QualitySettingsApplied, in order; empty when quick tune keeps the
  // level.
  std::vector<int> applied;
  int level;
  // -1 when quick tune kept the level and recorded no initial rate.
  int initialFps;
};

class QuickTuneTest : public LiveTuneTest, public ::testing::WithParamInterface<QuickTuneCase> {};

TEST_P(QuickTuneTest, MapsTheMeasuredRateToALevelOrKeepsAFastDevicesLevel) {
  const QuickTuneCase& c = GetParam();
  TolGmLiveTune& tune = Start();
  // The two cases end with different lines, so either one ends the wait.
  ASSERT_TRUE(RunAt(c.fps, [&] { return Logged("No need to QuickTune!") || Logged("QuickTune is finished."); }));
  EXPECT_EQ(applied_, c.applied);
  EXPECT_EQ(tune.CurrentQualitySetting(), c.level);
  EXPECT_EQ(tune.InitialFps(), c.initialFps);
  EXPECT_FALSE(tune.IsTuningCompleted);
  EXPECT_FALSE(Engine::PrefsOf(harness_->Runtime()).HasKey(TolGmLiveTune::LiveTuneEnabledKey))
      << "the switch is only read";
}

// 46 / 60 > 0.75 keeps level 10; 18 fps gives nearest(18 x 9 / 60 + 1) = nearest(3.7) = 4.
INSTANTIATE_TEST_SUITE_P(Rates, QuickTuneTest,
                         ::testing::Values(QuickTuneCase{"Fps46", 46, {}, 10, -1},
                                           QuickTuneCase{"Fps18", 18, {4}, 4, 18}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StoredCase {
  int stored;
  // The expected PreviousQualitySetting after the start: 10 in both cases, as the tuning begins at
  // level 10.
  int previous;
};

class StoredLevelTest : public LiveTuneTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredLevelTest, AStoredLevelIsAppliedAtOnceAndCompletesWithoutAReport) {
  const StoredCase& c = GetParam();
  // Stored before Start, which is when the level is looked up.
  Engine::PrefsOf(harness_->Runtime()).SetInt(TolGmLiveTune::QualitySettingKey, c.stored);
  TolGmLiveTune& tune = Start();
  ASSERT_TRUE(RunAt(60, [&] { return !applied_.empty(); }));
  // Three more seconds give quick tune or a report the time to show up; without them the checks
  // for their absence would prove little.
  harness_->StepSeconds(3, 1.0 / 60);
  EXPECT_EQ(applied_, std::vector<int>{c.stored});
  EXPECT_TRUE(tune.IsTuningCompleted);
  EXPECT_EQ(tune.CurrentQualitySetting(), c.stored);
  EXPECT_EQ(tune.PreviousQualitySetting(), c.previous);
  EXPECT_FALSE(Logged("QuickTune is started"));
  // The tuning counts as completed, yet TuningCompleted is not raised for a stored level.
  EXPECT_TRUE(completed_.empty());
  EXPECT_EQ(PerformanceExchanges(), 0);
}

// Level 10 equals the current one: applied again, old and current untouched.
INSTANTIATE_TEST_SUITE_P(Levels, StoredLevelTest, ::testing::Values(StoredCase{4, 10}, StoredCase{10, 10}));

TEST_F(LiveTuneTest, TheServerLevelIsAppliedAndLeavesTheTuningOpen) {
  TolGmLiveTune& tune = Start(kServerLevelGame);
  ASSERT_TRUE(RunAt(60, [&] { return !applied_.empty(); }));
  EXPECT_EQ(applied_, std::vector<int>{7});
  EXPECT_EQ(tune.Source(), Source::Remote);
  // Unlike a stored level, a level from the server does not complete the tuning.
  EXPECT_FALSE(tune.IsTuningCompleted);
}

TEST_F(LiveTuneTest, TheUsersSwitchOffStopsEverything) {
  Engine::PrefsOf(harness_->Runtime()).SetInt(TolGmLiveTune::LiveTuneEnabledKey, 0);
  TolGmLiveTune& tune = Start();
  // 18 fps is the rate that makes quick tune drop to level 4 in the Fps18 case, so silence here is
  // due to the switch.
  harness_->StepSeconds(3, 1.0 / 18);
  EXPECT_FALSE(tune.IsLiveTuneEnabled());
  EXPECT_TRUE(applied_.empty());
  EXPECT_FALSE(Logged("QuickTune is started"));
}

TEST_F(LiveTuneTest, ASlowSnapshotLowersTheTargetBeforeTheRatioIsTaken) {
  TolGmLiveTune& tune = Start();
  OpenAtFullQuality(tune);
  Snapshot(tune, 19);
  tune.ApplyResult();
  // Target 30: ratio 19/30, gain (19 - (-1))/30 > 0, "Got better": nearest(19 x 9 / 30 + 1) = 7.
  EXPECT_EQ(tune.TargetFps(), 30);
  EXPECT_EQ(tune.CurrentQualitySetting(), 7);
  // Was -1 after quick tune at 46 fps; the first applied snapshot fills it in.
  EXPECT_EQ(tune.InitialFps(), 19);
  EXPECT_TRUE(Logged("Got better"));
}

TEST_F(LiveTuneTest, ComingBackToAMeasuredLevelFinalizesWithTheBestSample) {
  TolGmLiveTune& tune = Start();
  OpenAtFullQuality(tune);  // level 10 measured at 46 fps
  Snapshot(tune, 19);
  tune.ApplyResult();  // to level 7
  // With the target at 30, the gain is (16 - 19) / 30 = -0.1.
  Snapshot(tune, 16);
  tune.ApplyResult();  // gain -0.1: back to 10, which was measured: the loop picks 10 (46 fps)
  EXPECT_TRUE(Logged("We are in a loop, choose best sample and continue"));
  EXPECT_TRUE(tune.IsTuningCompleted);
  EXPECT_EQ(tune.CurrentQualitySetting(), 10);
  // Raised once, with the 46 fps of the best sample and not the 16 fps measured last.
  EXPECT_EQ(completed_, (std::vector<std::tuple<int, int, Source>>{{10, 46, Source::Runtime}}));
  // Under this key a later start finds the level and applies it at once, as StoredLevelTest shows.
  EXPECT_EQ(Engine::PrefsOf(harness_->Runtime()).GetInt(TolGmLiveTune::QualitySettingKey), 10);
  EXPECT_EQ(harness_->Device().TargetFrameRate(), 46);
  // The report goes out over later frames, so the tracker is read after it is no longer pending.
  ASSERT_TRUE(RunAt(60, [&] { return !tune.IsPerformanceReportPending(); }));
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["quality_setting"], 10);
  // The first applied snapshot, not the 46 fps seen during quick tune.
  EXPECT_EQ(reports[0]["initial_fps"], 19);
  EXPECT_EQ(reports[0]["final_fps"], 46);
}

TEST_F(LiveTuneTest, FinalizingAt57Point9FpsSetsTheTargetFrameRateTo57) {
  TolGmLiveTune& tune = Start();
  OpenAtFullQuality(tune);
  Snapshot(tune, 57.9f);
  tune.ApplyResult();  // 57.9 / 60 > 0.9 with no previous snapshot: target reached
  EXPECT_TRUE(tune.IsTuningCompleted);
  // The fraction is cut off; rounding would give 58.
  EXPECT_EQ(harness_->Device().TargetFrameRate(), 57);
}

TEST_F(LiveTuneTest, ARefusedReportStaysPendingAndIsSentAgainTenSecondsLater) {
  TolGmLiveTune& tune = Start();
  OpenAtFullQuality(tune);
  // Ordered before ApplyResult, which finalizes the tuning and so brings about the report.
  server_->OrderFault({{"endpoint", "/performance"}, {"status", "503"}});
  Snapshot(tune, 57.9f);
  tune.ApplyResult();
  ASSERT_TRUE(RunAt(60, [this] { return Logged("Performance report REJECTED! responseCode: 503"); }));
  EXPECT_TRUE(tune.IsPerformanceReportPending());
  EXPECT_TRUE(Reports().empty());

  // Half a second short of the retry, counted from the frame where the refusal was seen.
  harness_->StepSeconds(9.5, 1.0 / 60);
  EXPECT_EQ(PerformanceExchanges(), 1) << "nothing before ten seconds";
  ASSERT_TRUE(RunAt(60, [&] { return !tune.IsPerformanceReportPending(); }));
  // Longer than the ten-second wait, so a third send would show up in the count.
  harness_->StepSeconds(12, 1.0 / 60);
  EXPECT_EQ(PerformanceExchanges(), 2) << "accepted on the second try, then no more";
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["final_fps"], 57);
}

}  // namespace
