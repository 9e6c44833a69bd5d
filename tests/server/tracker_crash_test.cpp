// The tracker killed with SIGKILL under load, on both backends: every record it answered is
// stored, and a request's records and its exchange log entry are stored together or not at all.

#include <signal.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/net/http_client.h"
#include "tests/fixtures/tracker/postgres_cluster.h"
#include "tests/fixtures/tracker/tracker_process.h"

namespace {

using TestFixtures::TrackerProcess;

// One thread drives the run through a client that is pumped until a predicate returns true. Eight
// lanes each keep one upload in flight. The first predicate does the work: it collects the keys of
// each answered upload, sends the lane's next one and kills the tracker at answer 150. A second
// pump waits for what is left, then the answered keys are compared with those in the dumped
// records and exchange log.
enum class Backend { Sqlite, Postgres };

class TrackerCrashTest : public ::testing::TestWithParam<Backend> {};

INSTANTIATE_TEST_SUITE_P(Backends, TrackerCrashTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return info.param == Backend::Sqlite ? "Sqlite" : "Postgres"; });

TEST_P(TrackerCrashTest, AnsweredRecordsSurviveAKillAndEachRequestIsStoredWithItsLogEntry) {
  if (GetParam() == Backend::Postgres) {
    if (const std::string why = TestFixtures::PostgresCluster::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  constexpr int kLanes = 8;        // requests in flight at once
  constexpr int kKeysPerPost = 4;  // new record keys per request
  constexpr int kAnsweredBeforeKill = 150;
  TrackerProcess tracker(TestFixtures::TrackerOptions{.postgres = GetParam() == Backend::Postgres});
  Engine::HttpClient client(Engine::HttpClientSettings{.caFile = tracker.CaFile()});
  const Engine::WebRequestOptions options{.timeoutSeconds = 10, .chunkedTransfer = false, .expectContinue = false};

  std::vector<long long> players;
  for (int i = 0; i < kLanes; ++i) {
    auto request = TestFixtures::PostAndWait(client, tracker.BaseUrl() + "/initialize",
                                             TestFixtures::InitializeForm("crash-lane-" + std::to_string(i)), options);
    ASSERT_EQ(request->Status(), 200) << request->Body();
    players.push_back(nlohmann::json::parse(request->Body()).at("playerId").get<long long>());
  }

  // The keys belong to the request beside them and send replaces both, so a lane's keys have to be
  // read before its next send.
  struct Lane {
    std::shared_ptr<Engine::WebRequest> request;
    std::vector<std::string> keys;
  };
  std::vector<Lane> lanes(kLanes);
  int nextKey = 0;
  auto send = [&](int i) {
    Lane& lane = lanes[i];
    lane.keys.clear();
    nlohmann::json list = nlohmann::json::array();
    for (int k = 0; k < kKeysPerPost; ++k) {
      // nextKey is shared by the lanes and never reset, so no key is sent twice: lane 0 starts
      // with suffixes 1800000000 to 1800000003, lane 1 with the next four.
      lane.keys.push_back(std::to_string(players[i]) + "_" + std::to_string(1800000000 + nextKey++));
      list.push_back({{"k", lane.keys.back()}, {"d", 30}, {"i", "{}"}});
    }
    Engine::WebForm form = TestFixtures::CommonForm();
    form.AddField("playerId", std::to_string(players[i]));
    form.AddField("sessionData", nlohmann::json{{"impressionDataList", list}}.dump());
    lane.request = client.Post(tracker.BaseUrl() + "/updateSessionData", form, options);
  };

  std::set<std::string> answered;
  int answers = 0;
  for (int i = 0; i < kLanes; ++i) send(i);
  // Keep every lane busy; kill the tracker while requests are in flight.
  ASSERT_TRUE(TestFixtures::PumpUntil(client, [&] {
    for (int i = 0; i < kLanes; ++i) {
      if (!lanes[i].request->IsDone()) continue;
      // ASSERT macros need a function that returns void, so this records the failure and ends the
      // wait by returning true.
      if (lanes[i].request->Status() != 200) {
        ADD_FAILURE() << "before the kill: " << lanes[i].request->Status() << " " << lanes[i].request->Body();
        return true;
      }
      answered.insert(lanes[i].keys.begin(), lanes[i].keys.end());
      if (++answers == kAnsweredBeforeKill) {
        // SIGKILL cannot be caught, so the tracker gets no chance to finish or flush its work.
        kill(tracker.Pid(), SIGKILL);
        return true;
      }
      send(i);
    }
    return false;
  }));
  // What was in flight fails or was answered just before the kill.
  ASSERT_TRUE(TestFixtures::PumpUntil(client, [&] {
    for (const Lane& lane : lanes) {
      if (!lane.request->IsDone()) return false;
    }
    return true;
  }));
  for (const Lane& lane : lanes) {
    // This picks up answers that arrived but were not yet counted. The lane that triggered the
    // kill is added a second time, which a set absorbs.
    if (lane.request->Status() == 200) answered.insert(lane.keys.begin(), lane.keys.end());
  }
  tracker.Stop();

  const nlohmann::json dump = tracker.Dump();
  std::set<std::string> stored;
  for (const auto& row : dump["session_records"]) stored.insert(row["record_key"].get<std::string>());
  std::set<std::string> logged;  // keys of the accepted uploads in the exchange log
  for (const auto& row : dump["exchanges"]) {
    if (row["endpoint"] != "/updateSessionData" || row["http_status"] != 200) continue;
    for (const auto& field : row["fields"]) {
      if (field.size() != 2 || field[0] != "sessionData") continue;
      const nlohmann::json data = nlohmann::json::parse(field[1].get<std::string>());
      for (const auto& record : data["impressionDataList"]) {
        logged.insert(record["k"].get<std::string>());
      }
    }
  }
  std::vector<std::string> lost;
  for (const std::string& key : answered) {
    if (!stored.count(key)) lost.push_back(key);
  }
  // The message is evaluated only on failure, so front() is not reached on an empty vector.
  EXPECT_TRUE(lost.empty()) << lost.size() << " answered keys are not stored, e.g. " << lost.front();
  // More stored keys than answered ones is allowed: a request may commit and lose its answer in
  // the kill.
  EXPECT_GE(stored.size(), answered.size());
  // Equality checks both directions: a key only in stored is a record without its log entry, a key
  // only in logged is an entry without its record.
  EXPECT_EQ(stored, logged) << "records and their log entries commit together";
}

}  // namespace
