// PostgreSQL killed and started again while clients keep posting session uploads (rows the
// tracker waits for) and plain session reports (rows it sends without waiting): while it is
// down the tracker answers 503 with Retry-After (never 200) and /healthz says so; within 5 s of
// its return the tracker serves again, without a restart; and after the clients' retries every
// record is stored exactly once and every report answered 200 is stored.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/net/http_client.h"
#include "platform/net/web_form.h"
#include "tests/fixtures/tracker/https_fetch.h"
#include "tests/fixtures/tracker/postgres_cluster.h"
#include "tests/fixtures/tracker/tracker_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using TestFixtures::TrackerProcess;

constexpr int kLanes = 8;        // posts in flight at once
constexpr int kReportLanes = 3;  // of them plain reports (the others session uploads)
constexpr int kKeysPerPost = 3;  // new record keys per upload
constexpr int kAnsweredBeforeKill = 120;
constexpr int kFailuresDuringOutage = 200;
constexpr int kAnsweredAfterReturn = 120;
constexpr auto kBackWithin = std::chrono::seconds(5);
constexpr const char* kAdminToken = "dashboard-test-admin-token-7f3a91";
const std::string kConfig = std::string(TOL_FIXTURES_DIR) + "/tracker/dashboard_games.json";

// One client lane: an upload of its keys, sent again (the same keys) until it is answered 200,
// as the game's session reporting does.
struct Lane {
  long long player = 0;
  bool report = false;            // a plain "/updateSession" report, known by its duration
  std::vector<std::string> keys;  // record keys, or "report:DURATION"
  std::shared_ptr<Engine::WebRequest> request;
  Clock::time_point sentAt;
};

enum class Phase { Before, Outage, Returned };

TEST(TrackerOutage, PostgresKilledUnderLoadAnswers503ThenServesAgainWithinFiveSecondsAndStoresEachRecordOnce) {
  if (const std::string why = TestFixtures::PostgresCluster::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  // Durable settings: with asynchronous commit PostgreSQL itself would lose the last commits
  // it confirmed when it is killed.
  TestFixtures::PostgresCluster database(TestFixtures::PostgresOptions{.durable = true});
  TrackerProcess tracker(TestFixtures::TrackerOptions{.configFile = kConfig, .dbFile = database.Uri()});
  Engine::HttpClient client(Engine::HttpClientSettings{.caFile = tracker.CaFile()});
  const Engine::WebRequestOptions options{.timeoutSeconds = 10, .chunkedTransfer = false, .expectContinue = false};
  auto health = [&] { return TestFixtures::Fetch(tracker.Url("/healthz"), {.caFile = tracker.CaFile()}); };
  auto admin = [&](const std::string& path) {
    return TestFixtures::Fetch(tracker.Url(path), {.headers = {std::string("Authorization: Bearer ") + kAdminToken},
                                                   .caFile = tracker.CaFile()});
  };
  ASSERT_EQ(health().status, 200);

  std::vector<Lane> lanes(kLanes);
  for (int i = 0; i < kLanes; ++i) {
    auto request = TestFixtures::PostAndWait(client, tracker.BaseUrl() + "/initialize",
                                             TestFixtures::InitializeForm("outage-lane-" + std::to_string(i)), options);
    ASSERT_EQ(request->Status(), 200) << request->Body();
    lanes[i].player = nlohmann::json::parse(request->Body()).at("playerId").get<long long>();
    lanes[i].report = i < kReportLanes;
  }
  int nextKey = 0;
  auto form = [&](const Lane& lane) {
    if (lane.report) {
      Engine::WebForm f = TestFixtures::CommonForm();
      f.AddField("playerId", std::to_string(lane.player));
      f.AddField("duration", lane.keys.front().substr(std::string_view("report:").size()));
      for (const char* field : {"rewardedWatched", "interstitialWatched", "bannerWatched"}) f.AddField(field, "0");
      return f;
    }
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& key : lane.keys) list.push_back({{"k", key}, {"d", 30}, {"i", "{}"}});
    Engine::WebForm f = TestFixtures::CommonForm();
    f.AddField("playerId", std::to_string(lane.player));
    f.AddField("sessionData", nlohmann::json{{"impressionDataList", list}}.dump());
    return f;
  };
  auto send = [&](Lane& lane, bool newKeys) {
    if (newKeys && lane.report) {
      lane.keys = {"report:" + std::to_string(100000 + nextKey++)};
    } else if (newKeys) {
      lane.keys.clear();
      for (int k = 0; k < kKeysPerPost; ++k) {
        lane.keys.push_back(std::to_string(lane.player) + "_" + std::to_string(1800000000 + nextKey++));
      }
    }
    lane.sentAt = Clock::now();
    lane.request =
        client.Post(tracker.BaseUrl() + (lane.report ? "/updateSession" : "/updateSessionData"), form(lane), options);
  };

  std::set<std::string> sent;
  std::set<std::string> answered;  // keys of uploads answered 200
  std::map<long, int> outageAnswers;
  Phase phase = Phase::Before;
  Clock::time_point killedAt, returnedAt;
  std::optional<Clock::duration> backAfter;
  int answers = 0, failures = 0, answersAfterReturn = 0;
  for (Lane& lane : lanes) send(lane, true);
  // Keeps every lane busy until `done()`; on a 200 a lane moves on to new keys, otherwise it
  // sends its keys again.
  auto run = [&](auto done) {
    return TestFixtures::PumpUntil(
        client,
        [&] {
          for (Lane& lane : lanes) {
            if (!lane.request->IsDone()) continue;
            sent.insert(lane.keys.begin(), lane.keys.end());
            const long status = lane.request->Status();
            const bool sentInOutage = phase == Phase::Outage && lane.sentAt > killedAt;
            if (sentInOutage) ++outageAnswers[status];
            if (status == 200) {
              EXPECT_FALSE(sentInOutage) << "answered 200 while the database was down: " << lane.request->Body();
              answered.insert(lane.keys.begin(), lane.keys.end());
              ++answers;
              if (phase == Phase::Returned && lane.sentAt > returnedAt) {
                if (!backAfter) backAfter = Clock::now() - returnedAt;
                ++answersAfterReturn;
              }
            } else {
              ++failures;
            }
            send(lane, status == 200);
          }
          return done();
        },
        std::chrono::seconds(60));
  };

  ASSERT_TRUE(run([&] { return answers >= kAnsweredBeforeKill; }));
  database.Kill();
  killedAt = Clock::now();
  phase = Phase::Outage;
  const int failuresAtKill = failures;
  ASSERT_TRUE(run([&] { return failures - failuresAtKill >= kFailuresDuringOutage; }));
  {
    SCOPED_TRACE("while the database is down");
    const TestFixtures::FetchReply healthz = health();
    EXPECT_EQ(healthz.status, 503) << healthz.body;
    const TestFixtures::FetchReply report =
        TestFixtures::Fetch(tracker.BaseUrl() + "/updateSessionData",
                            {.method = "POST", .body = form(lanes[0]).Encode(), .caFile = tracker.CaFile()});
    EXPECT_EQ(report.status, 503) << report.body;
    EXPECT_EQ(report.Header("retry-after"), "1");
    const TestFixtures::FetchReply dashboard = admin("/api/refusals");
    EXPECT_EQ(dashboard.status, 503) << dashboard.body;
    EXPECT_NE(dashboard.body.find("the database is unavailable"), std::string::npos) << dashboard.body;
  }
  database.Restart();
  returnedAt = Clock::now();
  phase = Phase::Returned;
  ASSERT_TRUE(run([&] { return answersAfterReturn >= kAnsweredAfterReturn; }));
  ASSERT_TRUE(backAfter.has_value());
  EXPECT_LT(*backAfter, kBackWithin) << "serving again "
                                     << std::chrono::duration_cast<std::chrono::milliseconds>(*backAfter).count()
                                     << " ms after the database's return";
  EXPECT_EQ(health().status, 200);
  EXPECT_EQ(admin("/api/refusals").status, 200) << "the dashboard reads again";
  const std::string metrics = admin("/metrics").body;
  EXPECT_NE(metrics.find("tolgm_database_up 1\n"), std::string::npos) << metrics;
  EXPECT_EQ(metrics.find("tolgm_database_reconnects_total 0\n"), std::string::npos) << metrics;
  EXPECT_EQ(metrics.find("tolgm_database_errors_total 0\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find(R"(tolgm_requests_total{route="/tracker/updateSessionData",status="503"})"),
            std::string::npos);
  // The lanes' last uploads are retried until they are answered too.
  ASSERT_TRUE(TestFixtures::PumpUntil(client, [&] {
    for (Lane& lane : lanes) {
      if (!lane.request) continue;
      if (!lane.request->IsDone()) return false;
      sent.insert(lane.keys.begin(), lane.keys.end());
      if (lane.request->Status() == 200) {
        answered.insert(lane.keys.begin(), lane.keys.end());
        lane.request.reset();
      } else {
        send(lane, false);
        return false;
      }
    }
    return true;
  }));
  EXPECT_EQ(tracker.Stop(), 0) << "tracker exit status";

  for (const auto& [status, count] : outageAnswers) {
    EXPECT_EQ(status, 503) << count << " uploads sent during the outage were answered " << status;
  }
  std::map<std::string, int> stored;
  const nlohmann::json dump = tracker.Dump();
  for (const auto& row : dump["session_records"]) ++stored[row["record_key"].get<std::string>()];
  for (const auto& row : dump["legacy_sessions"])
    ++stored["report:" + std::to_string(row["duration"].get<long long>())];
  std::vector<std::string> lost, doubled, unknown;
  for (const std::string& key : answered) {
    if (!stored.count(key)) lost.push_back(key);
  }
  for (const auto& [key, count] : stored) {
    // A plain report has no key: its retry after an unknown outcome may store it again.
    if (count > 1 && !key.starts_with("report:")) doubled.push_back(key);
    if (!sent.count(key)) unknown.push_back(key);
  }
  EXPECT_TRUE(lost.empty()) << lost.size() << " records answered 200 are not stored, e.g. " << lost.front();
  EXPECT_TRUE(doubled.empty()) << doubled.size() << " records are stored twice, e.g. " << doubled.front();
  EXPECT_TRUE(unknown.empty()) << unknown.size() << " stored records were never sent";
  EXPECT_EQ(answered, sent) << "every post was answered 200 at last";
  const auto reports = std::count_if(answered.begin(), answered.end(),
                                     [](const std::string& key) { return key.starts_with("report:"); });
  EXPECT_GT(reports, 0);
  std::cout << "outage: " << answers << " posts answered 200 (" << reports << " distinct plain reports), " << failures
            << " refused, back " << std::chrono::duration_cast<std::chrono::milliseconds>(*backAfter).count()
            << " ms after the database's return\n";
}

}  // namespace
