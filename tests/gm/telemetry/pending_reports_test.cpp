// Reports that wait: for the handshake, which may take several attempts or several launches, and
// for a tracker that answers again after failing. Each must reach the tracker once the wait is
// over, without anything new to send: the advertising id, a performance report made before the
// handshake, and session keys whose confirmations failed.

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "gm/core/tolmar_gm/tol_gm_prefs.h"
#include "gm/integrations/tolmar_gm/live_tune/tol_gm_live_tune.h"
#include "tests/gm/telemetry/telemetry_test.h"

namespace TelemetryTests {
namespace {

using TolmarGM::TolGm;
using TolmarGM::TolGmPrefs;
using TolmarGM::TolGmSessionReporting;

constexpr const char* kAdvertisingId = "ad-pending-0001";

// What the caller of a payment was told.
struct Answers {
  int calls = 0;
  bool success = false;
};

class PendingReportsTest : public TelemetryTest {
 protected:
  // A launch of the install kept in `store_`; the advertising id arrives `idAfter` seconds in
  // (none: never in this launch).
  void LaunchKept(double utcOffsetSeconds, std::optional<double> idAfter = 0.25) {
    Launch({.dataDir = store_.Path(),
            .utcOffsetSeconds = utcOffsetSeconds,
            .advertisingId = {.id = kAdvertisingId, .trackingEnabled = true, .error = "", .afterSeconds = idAfter}});
  }
  // The handshake is started and fails for the whole launch (`seconds` of play).
  void LaunchWithoutHandshake(double utcOffsetSeconds, double seconds) {
    LaunchKept(utcOffsetSeconds);
    OrderFault("/initialize", {{"status", "503"}}, 1000);
    TolGm::Initialize(std::make_shared<TolmarGM::TolGmConfig>(static_cast<int>(Game::ImpressionBased), Secret()));
    ControllerReady();
    harness_->StepSeconds(seconds, 0.25);
    EXPECT_FALSE(TolGm::IsInitialized());
  }
  // The handshake, through the failed attempts ordered before it (short frames, so the retries
  // come 10 s of game time after each failure, not later).
  void InitializeThroughFailures() {
    TolGm::Initialize(std::make_shared<TolmarGM::TolGmConfig>(static_cast<int>(Game::ImpressionBased), Secret()));
    ASSERT_TRUE(harness_->StepUntil([] { return TolGm::IsInitialized(); }, 0.02, std::chrono::seconds(60)));
  }
  // The tracker knows this player's advertising id: sent with a handshake or on its own.
  static bool TrackerKnowsAdvertisingId() {
    for (const auto& exchange : Exchanges("/updatePlayerAdvertiserId")) {
      if (Field(exchange, "advertiserId") == kAdvertisingId && exchange.value("http_status", 0) == 200) return true;
    }
    const nlohmann::json dump = server_->Dump();
    for (const auto& row : dump["installs"]) {
      if (row["player_id"] == TolGm::PlayerId() && row["advertiser_id"] == kAdvertisingId) return true;
    }
    return false;
  }
  // Performance rows on the tracker with these values.
  static int PerformanceRows(int quality, int initialFps, int finalFps) {
    int found = 0;
    const nlohmann::json dump = server_->Dump();
    for (const auto& row : dump["performance"]) {
      found += row["quality_setting"] == quality && row["initial_fps"] == initialFps && row["final_fps"] == finalFps;
    }
    return found;
  }
  // A live-tuning service that tunes nothing by itself (the switch is off).
  static std::shared_ptr<TolmarGM::TolGmLiveTune> QuietTune() {
    TolGmPrefs::SetInt(TolmarGM::TolGmLiveTune::LiveTuneEnabledKey, 0);
    return TolmarGM::TolGmLiveTune::Create();
  }

  TestFixtures::TempFolder store_;
};

TEST_F(PendingReportsTest, TheAdvertisingIdReachesTheTrackerHoweverLongTheHandshakeTakes) {
  enum class Before { Nothing, LaunchWithoutHandshake, LaunchWithoutId };
  struct Case {
    const char* name;
    Before before;       // an earlier launch of the install
    int failedAttempts;  // handshake attempts of this launch that fail
    double idAfter;      // seconds until the platform delivers the id in this launch
  };
  const Case cases[] = {
      {"first handshake fails once", Before::Nothing, 1, 0.25},
      {"first handshake fails twice, id known after the last failure", Before::Nothing, 2, 12},
      {"id delivered after a retried handshake", Before::Nothing, 1, 14},
      {"first launch never completes the handshake", Before::LaunchWithoutHandshake, 0, 0.25},
      // The first session ended before the platform delivered the id: the next session's
      // handshake goes without it, and the id that arrives then is still to be reported.
      {"id first delivered in a later session", Before::LaunchWithoutId, 0, 0.25},
      {"id first delivered in a later session whose handshake fails", Before::LaunchWithoutId, 1, 0.25},
  };
  double utc = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh install per case.
    harness_.reset();
    std::filesystem::remove_all(store_.Path());
    std::filesystem::create_directories(store_.Path());
    if (c.before == Before::LaunchWithoutHandshake) {
      LaunchWithoutHandshake(utc, 25);
      utc += 3600;
    } else if (c.before == Before::LaunchWithoutId) {
      LaunchKept(utc, std::nullopt);
      utc += 3600;
      Initialize();
      ControllerReady();
      harness_->StepSeconds(5, 0.25);
      Settle();
      EXPECT_FALSE(TolGm::Config()->IsAdvertisingIdUpdated());
    }
    LaunchKept(utc, c.idAfter);
    utc += 3600;
    if (c.failedAttempts > 0) OrderFault("/initialize", {{"status", "500"}}, c.failedAttempts);
    InitializeThroughFailures();
    ControllerReady();
    harness_->StepSeconds(c.idAfter + 1, 0.25);
    Settle();
    EXPECT_TRUE(TolGm::Config()->IsAdvertisingIdUpdated());
    EXPECT_TRUE(TrackerKnowsAdvertisingId());
  }
}

// Tracking authorized while the tracker refuses the report: the next launch sends it, although
// the id was reported before and that launch is not the install's first session.
TEST_F(PendingReportsTest, TheAuthorizedAdvertisingIdReportSurvivesARestart) {
  const auto accepted = [] {
    int count = 0;
    for (const auto& exchange : Exchanges("/updatePlayerAdvertiserId"))
      count += exchange.value("http_status", 0) == 200 && Field(exchange, "advertiserId") == kAdvertisingId;
    return count;
  };
  Launch({.dataDir = store_.Path(),
          .advertisingId = {.id = kAdvertisingId, .trackingEnabled = true, .error = "", .afterSeconds = 1.0},
          .authorizationUndetermined = true});
  Initialize();
  ControllerReady();
  harness_->StepSeconds(1.5, 0.25);
  Settle();
  ASSERT_EQ(accepted(), 1) << "the first session's report";
  OrderFault("/updatePlayerAdvertiserId", {{"status", "503"}}, 1000);
  TolmarGM::TolGmIDFAController::AuthorizationStatusChanged().Invoke(
      TolmarGM::Models::IDFAAuthorizationStatus::Authorized);
  Settle();
  harness_->StepSeconds(12, 0.25);  // its retry is refused too
  Settle();
  EXPECT_EQ(TolGmPrefs::GetInt(TolmarGM::TolGmReporting::AuthorizedAdvertisingIdPendingKey), 1);

  LaunchKept(3600, 1.0);
  Initialize();
  ControllerReady();
  harness_->StepSeconds(1.5, 0.25);
  Settle();
  EXPECT_EQ(accepted(), 2) << "the authorized report, sent by the next launch";
  EXPECT_FALSE(TolGmPrefs::HasKey(TolmarGM::TolGmReporting::AuthorizedAdvertisingIdPendingKey));
}

TEST_F(PendingReportsTest, APerformanceReportMadeBeforeTheHandshakeGoesOnceItSucceeds) {
  // Made before a handshake that fails once: sent after the retry, once.
  LaunchKept(0);
  auto tune = QuietTune();
  tune->ReportPerformance(3, 21, 43);
  OrderFault("/initialize", {{"status", "500"}});
  InitializeThroughFailures();
  Settle();
  EXPECT_FALSE(tune->IsPerformanceReportPending());
  EXPECT_FALSE(TolGmPrefs::HasKey(TolmarGM::TolGmLiveTune::PendingPerformanceReportKey));
  EXPECT_EQ(PerformanceRows(3, 21, 43), 1);

  // Made in a launch whose handshake never succeeds: kept in the store, sent by the next launch.
  tune.reset();
  LaunchWithoutHandshake(3600, 2);
  tune = QuietTune();
  tune->ReportPerformance(4, 22, 44);
  harness_->StepSeconds(12, 0.25);
  EXPECT_TRUE(tune->IsPerformanceReportPending());
  tune.reset();
  LaunchKept(7200);
  tune = QuietTune();
  EXPECT_TRUE(tune->IsPerformanceReportPending()) << "restored from the store";
  Initialize();
  Settle();
  EXPECT_FALSE(tune->IsPerformanceReportPending());
  EXPECT_EQ(PerformanceRows(4, 22, 44), 1);
}

// Everything a game may report before the handshake, with the handshake failing twice: each
// report goes once the third attempt succeeds, once.
TEST_F(PendingReportsTest, ReportsMadeBeforeAHandshakeThatFailsTwiceGoOnceItSucceeds) {
  LaunchKept(0);
  auto tune = QuietTune();
  Answers payment;
  OrderFault("/initialize", {{"status", "502"}}, 2);
  TolGm::Initialize(std::make_shared<TolmarGM::TolGmConfig>(static_cast<int>(Game::ImpressionBased), Secret()));
  ControllerReady();
  Reporting().Payment(false, "receipt-before-handshake", true, 2.49, std::string("EUR"),
                      [&payment](bool success, const std::optional<TolmarUtils::JsonValue>&) {
                        ++payment.calls;
                        payment.success = success;
                      });
  Reporting().UpdatePushToken("push-before-handshake");
  tune->ReportPerformance(2, 19, 31);
  Progress().StartProgress(1);  // closes "GameStart"
  harness_->StepSeconds(4, 0.02);
  Pause(true);  // 4 s of play to report
  ASSERT_TRUE(harness_->StepUntil([] { return TolGm::IsInitialized(); }, 0.02, std::chrono::seconds(60)));
  Settle();
  harness_->StepSeconds(1, 0.02);
  Settle();

  const nlohmann::json mine = Mine();
  ASSERT_FALSE(mine.is_null());
  struct Check {
    const char* report;
    bool holds;
  };
  const Check checks[] = {
      {"payment answered once, accepted", payment.calls == 1 && payment.success},
      {"payment stored once", mine["payments"].size() == 1},
      {"push token sent", TolGm::Config()->IsPushTokenSent()},
      {"push token stored once", Exchanges("/updatePlayerPushAttributes").size() == 1},
      {"performance sent", !tune->IsPerformanceReportPending() && PerformanceRows(2, 19, 31) == 1},
      {"progress sent", !Progress().PendingUpload() && mine["progress"].size() == 1},
      {"session seconds sent", TolGmSessionReporting::Duration() == 0 && mine["session_seconds"] == 4 &&
                                   TolGmSessionReporting::SentSessionData() == "{}"},
  };
  for (const Check& check : checks) EXPECT_TRUE(check.holds) << check.report;
}

TEST_F(PendingReportsTest, KeysWhoseConfirmationsFailedAreConfirmedWhenTheTrackerAnswersAgain) {
  struct Column {
    const char* name;
    std::vector<std::pair<std::string, std::string>> fault;
    double timeoutScale;
  };
  // Confirmations answered after their time-out (the tracker holds them 3 s), or refused.
  const Column columns[] = {
      {"time-out", {{"delayMs", "3000"}}, 0.02},
      {"500", {{"status", "500"}}, 1},
  };
  double utc = 0;
  for (const Column& column : columns) {
    SCOPED_TRACE(column.name);
    harness_.reset();
    std::filesystem::remove_all(store_.Path());
    std::filesystem::create_directories(store_.Path());
    LaunchKept(utc);
    utc += 3600;
    Initialize();
    Settle();
    ControllerReady();
    OrderFault("/updateSessionDataSuccess", column.fault, 1000);
    harness_->Http().SetTimeoutScale(column.timeoutScale);
    // Three accepted uploads, each confirmation failing.
    for (int upload = 0; upload < 3; ++upload) {
      harness_->StepSeconds(4, 0.25);
      Pause(true);
      ASSERT_TRUE(StepUntil([] { return TolGmSessionReporting::SentSessionData() == "{}"; }, 0.02));
      harness_->StepSeconds(1, 0.02);
      Pause(false);
    }
    ASSERT_TRUE(harness_->WaitForAnswers(std::chrono::seconds(10)));
    const std::vector<std::string> keys = [] {
      std::vector<std::string> split;
      std::string text = TolGmSessionReporting::UpdatedSessionDataKeyString();
      for (std::size_t at; (at = text.find(',')) != std::string::npos; text.erase(0, at + 1))
        split.push_back(text.substr(0, at));
      if (!text.empty()) split.push_back(text);
      return split;
    }();
    ASSERT_EQ(keys.size(), 3u) << "three accepted records wait for their confirmation";

    // The next launch, healthy tracker, nothing new to upload: the keys are confirmed.
    LaunchKept(utc);
    utc += 3600;
    Initialize();
    ControllerReady();
    EXPECT_TRUE(StepUntil([] { return TolGmSessionReporting::UpdatedSessionDataKeyString().empty(); }));
    Settle();
    std::multiset<std::string> confirmed;
    const std::set<std::string> wanted(keys.begin(), keys.end());
    const nlohmann::json dump = server_->Dump();
    for (const auto& row : dump["confirmed_keys"]) {
      if (wanted.contains(row["record_key"].get<std::string>())) confirmed.insert(row["record_key"].get<std::string>());
    }
    EXPECT_EQ(confirmed, std::multiset<std::string>(keys.begin(), keys.end())) << "each key confirmed once";
    EXPECT_TRUE(Exchanges("/updateSessionData").size() == 3) << "no new upload was needed";
  }
}

}  // namespace
}  // namespace TelemetryTests
