// Exactly once, end to end: many simulated minutes of play against the real tracker while
// answers are lost after the server has stored what they answer. The server must end with
// each session record, each confirmation and each progress upload once, with the seconds the
// client packed into its records and every impression and closed step counted once.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/serial/record_json.h"
#include "tests/gm/telemetry/telemetry_test.h"

namespace TelemetryTests {
namespace {

using TolmarGM::TolGmPlayerProgress;
using TolmarGM::TolGmPrefs;
using TolmarGM::TolGmSessionReporting;
using TolmarGM::Models::UpdateSession::ImpressionData;
using TolmarGM::Models::UpdateSession::ImpressionDataContainer;

class ExactlyOnceTest : public TelemetryTest {
 protected:
  // Seconds and count of the session records this client made, from its debug lines
  // ("NewSessionData: Duration: D, ...").
  std::pair<int, int> ClientRecords() const {
    static constexpr std::string_view kMarker = "NewSessionData: Duration: ";
    int seconds = 0;
    int records = 0;
    for (const std::string& line : harness_->Log().Texts(Engine::LogKind::Warning)) {
      const std::size_t at = line.find(kMarker);
      if (at == std::string::npos) continue;
      seconds += std::stoi(line.substr(at + kMarker.size()));
      ++records;
    }
    return {seconds, records};
  }
  static bool Drained() {
    const TolmarGM::TolGmPlayerProgress& progress = Progress();
    return TolGmSessionReporting::SentSessionData() == "{}" &&
           TolGmSessionReporting::UpdatedSessionDataKeyString().empty() && TolGmSessionReporting::Duration() == 0 &&
           !progress.PendingUpload() && progress.FinalizedProgress().Count() == 0 &&
           progress.WaitingToBeSent().empty() && !TolGmPrefs::HasKey(TolGmPlayerProgress::PlayerProgressKey);
  }
};

struct LostAnswer {
  const char* endpoint;
  std::vector<std::pair<std::string, std::string>> fault;
};

TEST_F(ExactlyOnceTest, AnswersLostAfterTheServerStoredThemCountNothingTwice) {
  // Each answer replaced after the request was stored: a cut connection or an error status.
  const LostAnswer lost[] = {
      {"/updateSessionData", {{"drop", "1"}, {"afterStore", "1"}}},
      {"/updateSessionDataSuccess", {{"status", "500"}, {"afterStore", "1"}}},
      {"/updatePlayerProgress", {{"drop", "1"}, {"afterStore", "1"}}},
      {"/updateSessionData", {{"status", "503"}, {"afterStore", "1"}}},
      {"/updatePlayerProgress", {{"status", "502"}, {"afterStore", "1"}}},
      {"/updateSessionDataSuccess", {{"drop", "1"}, {"afterStore", "1"}}},
  };
  Launch();
  Initialize();
  Settle();
  ControllerReady();

  constexpr int kCycles = 30;                         // about 13 minutes of play and 1.5 of background
  std::map<std::string, std::pair<int, int>> closed;  // step key -> closes, seconds
  closed["GameStart1"] = {1, 0};
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    const LostAnswer& fault = lost[cycle % std::size(lost)];
    OrderFault(fault.endpoint, fault.fault);
    // Each level is failed twice and then completed.
    const int level = cycle / 3 + 1;
    const int status = cycle % 3 == 2 ? 1 : 2;
    const int seconds = 7 + (cycle % 5) * 6;  // 7..31 s, so some cycles hold an interval report
    Progress().StartProgress(level);
    Reporting().SaveAdWatched(
        ImpressionData{.n = "network-" + std::to_string(cycle % 3), .f = "Rewarded", .c = 1, .r = 0.25f});
    harness_->StepSeconds(seconds, 0.25);
    Progress().StopProgress(level, status);
    auto& [count, total] = closed[TolGmPlayerProgress::LevelStepName(level) + std::to_string(status)];
    ++count;
    total += seconds;
    if (cycle % 4 == 3) {
      // A stretch in the background: the retries go on, the stopwatch does not.
      Pause(true);
      harness_->StepSeconds(12, 0.25);
      Pause(false);
    }
    Settle();
  }
  Pause(true);
  ASSERT_TRUE(StepUntil(Drained, 0.25)) << (Errors().empty() ? std::string("no error") : Errors().back());
  Settle();

  const nlohmann::json dump = server_->Dump();
  const nlohmann::json mine = Mine();
  ASSERT_FALSE(mine.is_null());
  std::set<std::string> faulted;
  for (const auto& exchange : dump["exchanges"]) {
    if (exchange["fault"].is_string())
      faulted.insert(exchange["fault"].get<std::string>() + " " + exchange["endpoint"].get<std::string>());
  }
  EXPECT_EQ(faulted.size(), std::size(lost)) << "every kind of lost answer happened";

  // Session records: each once, all confirmed once, the client's seconds and impressions.
  const auto [clientSeconds, clientRecords] = ClientRecords();
  std::set<std::string> keys;
  int watched = 0;
  double revenue = 0;
  for (const auto& record : mine["sessions"]) {
    EXPECT_TRUE(keys.insert(record["key"].get<std::string>()).second) << "stored twice: " << record["key"];
    const std::string impressions = record["impressions"];
    if (impressions == "{}") continue;
    for (const ImpressionData& line :
         Engine::JsonUtility::FromJson<ImpressionDataContainer>(impressions).impressionDataList) {
      watched += line.c;
      revenue += line.r;
    }
  }
  EXPECT_EQ(static_cast<int>(keys.size()), clientRecords);
  EXPECT_GT(clientRecords, kCycles / 3) << "interval and pause reports both happened";
  EXPECT_EQ(mine["session_seconds"].get<int>(), clientSeconds) << "the seconds the client stored, once";
  EXPECT_EQ(watched, kCycles);
  EXPECT_NEAR(revenue, kCycles * 0.25, 1e-3);
  std::multiset<std::string> confirmed;
  for (const auto& row : dump["confirmed_keys"]) {
    if (keys.contains(row["record_key"].get<std::string>())) confirmed.insert(row["record_key"].get<std::string>());
  }
  EXPECT_EQ(confirmed, std::multiset<std::string>(keys.begin(), keys.end())) << "each key confirmed once";

  // Progress: each upload once, each close counted once with its seconds.
  std::set<std::string> sentIds;
  for (const auto& upload : Exchanges("/updatePlayerProgress")) sentIds.insert(Field(upload, "uploadId"));
  std::multiset<std::string> storedIds;
  for (const auto& id : mine["progress_uploads"]) storedIds.insert(id.get<std::string>());
  EXPECT_EQ(storedIds, std::multiset<std::string>(sentIds.begin(), sentIds.end()));
  std::map<std::string, std::pair<int, int>> server;
  for (const auto& row : mine["progress"]) {
    auto& [count, total] = server[row["step"].get<std::string>() + std::to_string(row["status"].get<int>())];
    count += row["count"].get<int>();
    total += row["duration"].get<int>();
  }
  server["GameStart1"].second = 0;  // its seconds are the start-up's, not the script's
  EXPECT_EQ(server, closed);
}

}  // namespace
}  // namespace TelemetryTests
