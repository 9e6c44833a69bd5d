// Session time and ad impressions against the real tracker, frames on the virtual clock.

#include <gtest/gtest.h>

#include "gm/telemetry/tolmar_gm/telemetry_policy.h"
#include "platform/serial/record_json.h"
#include "tests/gm/telemetry/telemetry_test.h"

namespace TelemetryTests {
namespace {

using TolmarGM::TolGmPrefs;
using TolmarGM::TolGmSessionReporting;
using TolmarGM::Models::UpdateSession::ImpressionData;
using TolmarUtils::AdFormat;

class SessionReportingTest : public TelemetryTest {
 protected:
  // Launch, handshake (and its start-up report), then the controller's readiness: the
  // stopwatch starts now. Frames of 0.25 s keep game time equal to real time (a frame's game
  // step is capped at 1/3 s).
  void StartSession(Game game = Game::ImpressionBased) {
    Launch({.game = game});
    Initialize();
    Settle();
    ControllerReady();
  }
  // Session records of this player on the server: key and duration.
  static std::vector<std::pair<std::string, int>> ServerRecords() {
    std::vector<std::pair<std::string, int>> records;
    const nlohmann::json mine = Mine();
    if (mine.is_null()) return records;
    for (const auto& record : mine["sessions"]) records.emplace_back(record["key"], record["duration"]);
    return records;
  }
  static std::vector<int> ServerDurations() {
    std::vector<int> durations;
    for (const auto& [key, duration] : ServerRecords()) durations.push_back(duration);
    return durations;
  }
  static std::vector<std::string> ConfirmedKeys() {
    std::vector<std::string> keys;
    const nlohmann::json dump = server_->Dump();
    const std::string prefix = std::to_string(TolmarGM::TolGm::PlayerId()) + "_";
    for (const auto& row : dump["confirmed_keys"]) {
      if (row["record_key"].get<std::string>().starts_with(prefix)) keys.push_back(row["record_key"]);
    }
    return keys;
  }
};

TEST_F(SessionReportingTest, FirstLaunchSendsNothingAtStartThenUploadsAndConfirmsTheIntervalRecord) {
  StartSession();
  EXPECT_TRUE(Exchanges("/updateSessionData").empty()) << "the start-up report has nothing to send";
  EXPECT_EQ(TolGmSessionReporting::SentSessionData(), "{}");
  EXPECT_TRUE(Session().IsIntervalRunning());

  harness_->StepSeconds(29.5, 0.25);
  EXPECT_TRUE(Exchanges("/updateSessionData").empty());
  ASSERT_TRUE(StepUntil([] { return !ServerRecords().empty(); }, 0.25));
  Settle();
  ASSERT_EQ(ServerDurations(), std::vector<int>{30});
  const std::string key = ServerRecords()[0].first;
  EXPECT_TRUE(key.starts_with(std::to_string(TolmarGM::TolGm::PlayerId()) + "_")) << key;
  EXPECT_EQ(ConfirmedKeys(), std::vector<std::string>{key});
  EXPECT_EQ(TolGmSessionReporting::SentSessionData(), "{}");
  EXPECT_EQ(TolGmSessionReporting::UpdatedSessionDataKeyString(), "");
  EXPECT_TRUE(Session().IsIntervalRunning()) << "restarted after the accepted upload";
  EXPECT_EQ(Errors(), std::vector<std::string>{});
}

// One row of the rounding table. An empty uploaded list means that no record may reach the server.
struct PauseCase {
  const char* name;
  double seconds;  // of play before the pause
  std::vector<int> uploaded;
  const char* error;  // or empty
};

TEST_F(SessionReportingTest, PauseAddsTheRoundedSecondsAndTheFocusLossWithItAddsNothing) {
  // Halves go to the even neighbour: 12.5 gives 12 and 13.5 gives 14. A quarter second rounds to 0
  // and is refused. Frames of 0.25 s are exact in binary, so the sums are true halves.
  const PauseCase cases[] = {
      {"half_rounds_down_to_even", 12.5, {12}, ""},
      {"half_rounds_up_to_even", 13.5, {14}, ""},
      {"under_half_a_second", 0.25, {}, "Duration can NOT be lower than 1!"},
  };
  for (const PauseCase& c : cases) {
    SCOPED_TRACE(c.name);
    StartSession();
    harness_->StepSeconds(c.seconds, 0.25);
    // Pause and focus loss are raised with no frame between them, as one interruption. Counting
    // both would show up as a second record or a leftover duration.
    Pause(true);
    Focus(false);
    Settle();
    EXPECT_EQ(ServerDurations(), c.uploaded);
    EXPECT_EQ(TolGmSessionReporting::Duration(), 0);
    // An empty text marks a case without errors, and then the whole error log has to be empty, not
    // just free of one message.
    if (*c.error) {
      EXPECT_TRUE(LoggedError(c.error));
    } else {
      EXPECT_EQ(Errors(), std::vector<std::string>{});
    }
  }
}

TEST_F(SessionReportingTest, FailedUploadKeepsTheQueueAndSendsItAgainTenSecondsLaterWithoutAnIntervalReport) {
  StartSession();
  OrderFault("/updateSessionData", {{"status", "500"}});
  harness_->StepSeconds(5, 0.25);
  Pause(true);
  Settle();
  EXPECT_TRUE(LoggedError("ReportSessionForNewMarketing FAILED!\nresponseCode: 500"));
  // Kept to compare with the retry: the stored queue must be sent again exactly as it stood after
  // the failure.
  const std::string queued = TolGmSessionReporting::SentSessionData();
  EXPECT_NE(queued, "{}");
  EXPECT_FALSE(Session().IsIntervalRunning());
  // Play goes on during the wait for the retry, so these seconds would show in the second upload
  // if it took in new time.
  Pause(false);
  // Eight seconds plus the short frames of Settle() stay below the ten-second wait, so one upload
  // is still the right count.
  harness_->StepSeconds(8, 0.25);
  EXPECT_EQ(Exchanges("/updateSessionData").size(), 1u) << "nothing before the retry";
  ASSERT_TRUE(StepUntil([] { return !ServerRecords().empty(); }));
  Settle();
  const auto uploads = Exchanges("/updateSessionData");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(Field(uploads[1], "sessionData"), Field(uploads[0], "sessionData")) << "the same queue, nothing added";
  EXPECT_EQ(Field(uploads[1], "sessionData"), queued);
  // Five seconds, although more than eight further seconds were played before the retry: they are
  // not part of the queued record.
  EXPECT_EQ(ServerDurations(), std::vector<int>{5});
  EXPECT_EQ(TolGmSessionReporting::SentSessionData(), "{}");
  EXPECT_TRUE(Session().IsIntervalRunning());
}

TEST_F(SessionReportingTest, SecondPauseDuringAnUploadKeepsItsSecondsForTheNextRecord) {
  StartSession();
  // The delay runs in real time while the frames run on virtual time, so three seconds of play fit
  // into one slow upload.
  OrderFault("/updateSessionData", {{"delayMs", "400"}});
  harness_->StepSeconds(5, 0.25);
  Pause(true);
  Pause(false);
  harness_->StepSeconds(3, 0.25);  // virtual time: the upload is still in flight
  // A precondition: had the first upload finished already, the second pause would simply start its
  // own and the test would prove nothing.
  ASSERT_TRUE(Session().IsSessionDataUpdateInProgress());
  Pause(true);
  EXPECT_TRUE(LoggedError("Task Is Already Running!"));
  // The pause still adds its seconds to the stored duration; just the upload is refused.
  EXPECT_EQ(TolGmSessionReporting::Duration(), 3);
  Settle();
  EXPECT_EQ(ServerDurations(), std::vector<int>{5});
  Pause(false);
  harness_->StepSeconds(2, 0.25);
  Pause(true);
  Settle();
  // The first 5 is the delayed upload. The second is made of the 3 seconds held back and the 2
  // played after it.
  EXPECT_EQ(ServerDurations(), (std::vector<int>{5, 5})) << "3 seconds kept plus 2";
}

TEST_F(SessionReportingTest, ImpressionsAggregateByNetworkAndFormatAndTravelInTheRecord) {
  StartSession();
  // Same network and format, so the three calls merge into one entry: the counts add to 1 + 2 + 3
  // = 6 and r to 3 x 0.5 = 1.5. The r of a call is added once, not multiplied by its count.
  for (int count : {1, 2, 3}) Reporting().SaveAdWatched(ImpressionData{.n = "net", .f = "fmt", .c = count, .r = 0.5f});
  Reporting().SaveAdWatched(AdFormat::Banner);
  Reporting().SaveAdWatched(AdFormat::Banner);
  // None, Native and a value outside the named ones must each log an error and leave the data
  // untouched. The unnamed value is logged as its number.
  for (AdFormat invalid : {AdFormat::None, AdFormat::Native, static_cast<AdFormat>(9)})
    Reporting().SaveAdWatched(invalid);
  // Compared as exact text, so the entry order, the field names and the number format matter too.
  // The two banners form the second entry, with no revenue added.
  const std::string expected =
      R"({"impressionDataList":[{"n":"net","f":"fmt","c":6,"r":1.5},{"n":"NaN","f":"","c":2,"r":0.0}]})";
  EXPECT_EQ(TolGmSessionReporting::RawImpressionData(), expected);
  EXPECT_EQ(Session().BannerCountInCurrentSession(), 2);
  EXPECT_EQ(Errors(),
            (std::vector<std::string>{"[TolGmSessionReporting] : Enter a valid AdFormat! Current AdFormat: None",
                                      "[TolGmSessionReporting] : Enter a valid AdFormat! Current AdFormat: Native",
                                      "[TolGmSessionReporting] : Enter a valid AdFormat! Current AdFormat: 9"}));
  harness_->StepSeconds(2, 0.25);
  Pause(true);
  Settle();
  const nlohmann::json mine = Mine();
  ASSERT_EQ(mine["sessions"].size(), 1u);
  // The record carries the impressions as a JSON string inside the session data, and the tracker
  // gives back the same text.
  EXPECT_EQ(mine["sessions"][0]["impressions"], expected);
  EXPECT_EQ(TolGmSessionReporting::RawImpressionData(), "{}");
}

TEST_F(SessionReportingTest, LegacyReportKeepsSecondsAndCountsUntilTheServerAcceptsThem) {
  StartSession(Game::Legacy);
  EXPECT_FALSE(Session().IsIntervalRunning()) << "no interval in legacy mode";
  harness_->StepSeconds(0.25, 0.25);
  Pause(true);
  Settle();
  EXPECT_TRUE(LoggedError("Duration can NOT be lower than 1!"));
  EXPECT_TRUE(Exchanges("/updateSession").empty());

  Pause(false);
  Reporting().SaveAdWatched(AdFormat::RewardedVideo);
  Reporting().SaveAdWatched(AdFormat::Banner);
  OrderFault("/updateSession", {{"drop", "1"}});
  harness_->StepSeconds(5, 0.25);
  Pause(true);
  Settle();
  EXPECT_TRUE(LoggedError("UpdateSession FAILED!"));
  // The report keeps what it took (also across a restart) until the tracker takes it.
  EXPECT_EQ(TolGmSessionReporting::Duration(), 0);
  EXPECT_EQ(Session().RewardedCountInCurrentSession(), 0);
  const nlohmann::json pending =
      nlohmann::json::parse(TolGmPrefs::GetString(TolGmSessionReporting::PendingLegacySessionKey, "null"));
  EXPECT_EQ(pending.value("duration", 0), 5) << pending;
  EXPECT_EQ(pending.value("rewardedWatched", 0), 1) << pending;
  EXPECT_EQ(pending.value("bannerWatched", 0), 1) << pending;
  harness_->StepSeconds(9.5, 0.25);
  ASSERT_TRUE(StepUntil([] { return !Mine().is_null() && Mine()["legacy_session_seconds"] == 5; }));
  Settle();
  const auto reports = Exchanges("/updateSession");
  ASSERT_EQ(reports.size(), 2u);
  for (const char* field : {"duration", "rewardedWatched", "interstitialWatched", "bannerWatched"}) {
    EXPECT_EQ(Field(reports[1], field), Field(reports[0], field)) << field;
  }
  EXPECT_EQ(Field(reports[1], "bannerWatched"), "1");
  EXPECT_EQ(Field(reports[1], "requestId"), Field(reports[0], "requestId")) << "the retry is the same report";
  EXPECT_FALSE(TolGmPrefs::HasKey(TolGmSessionReporting::PendingLegacySessionKey));
  EXPECT_EQ(TolGmSessionReporting::Duration(), 0);
  EXPECT_EQ(Session().RewardedCountInCurrentSession(), 0);
  EXPECT_EQ(TolGmSessionReporting::RawImpressionData(), "{}");
}

TEST_F(SessionReportingTest, KeysAccumulateWhileConfirmationsFailAndAreConfirmedTogether) {
  StartSession();
  // Two faults: one for the confirmation after each of the two uploads. The uploads themselves
  // succeed, so the records are stored while their keys stay pending.
  OrderFault("/updateSessionDataSuccess", {{"status", "503"}}, 2);
  harness_->StepSeconds(3, 0.25);
  Pause(true);
  Settle();
  Pause(false);
  harness_->StepSeconds(2, 0.25);
  Pause(true);
  Settle();
  const auto records = ServerRecords();
  ASSERT_EQ(records.size(), 2u);
  // Pending keys are kept as one comma-separated text in the order of their uploads.
  EXPECT_EQ(TolGmSessionReporting::UpdatedSessionDataKeyString(), records[0].first + "," + records[1].first);
  EXPECT_TRUE(LoggedError("NotifyServer FAILED!\nresponseCode: 503"));
  ASSERT_TRUE(StepUntil([] { return TolGmSessionReporting::UpdatedSessionDataKeyString().empty(); }));
  EXPECT_EQ(ConfirmedKeys(), (std::vector<std::string>{records[0].first, records[1].first}));
  const auto confirmations = Exchanges("/updateSessionDataSuccess");
  EXPECT_EQ(Field(confirmations.back(), "keys"), records[0].first + "," + records[1].first) << "sent all at once";
}

TEST_F(SessionReportingTest, ConfirmationRemovesOnlyTheKeysItSent) {
  StartSession();
  OrderFault("/updateSessionDataSuccess", {{"delayMs", "600"}});
  harness_->StepSeconds(3, 0.25);
  Pause(true);  // first record: uploaded, its confirmation held up at the server
  // Waits for the stored record rather than for Settle(), which would also wait for the delayed
  // confirmation and lose the overlap this test needs.
  ASSERT_TRUE(StepUntil([] { return ServerRecords().size() == 1; }, 0.02));
  Pause(false);
  harness_->StepSeconds(2, 0.25);
  Pause(true);  // second record accepted while the first confirmation is in flight
  ASSERT_TRUE(StepUntil([] { return ServerRecords().size() == 2; }, 0.02));
  Settle();
  ASSERT_TRUE(StepUntil([] { return TolGmSessionReporting::UpdatedSessionDataKeyString().empty(); }));
  const auto records = ServerRecords();
  EXPECT_EQ(ConfirmedKeys(), (std::vector<std::string>{records[0].first, records[1].first}));
  std::vector<std::string> sent;
  for (const auto& exchange : Exchanges("/updateSessionDataSuccess")) sent.push_back(Field(exchange, "keys"));
  // Each key is sent once, by itself. Had the first answer emptied the whole pending list, the
  // second key would have been lost without a confirmation.
  EXPECT_EQ(sent, (std::vector<std::string>{records[0].first, records[1].first}))
      << "the later key went in its own confirmation";
}

TEST_F(SessionReportingTest, TwoRecordsMadeInOneSecondGetDistinctKeys) {
  StartSession();
  harness_->StepSeconds(2, 0.25);
  Pause(true);
  Settle();
  Pause(false);
  harness_->ShiftUtc(-(harness_->Runtime().Time().unscaledTime - 2.0));  // back to the first record's second
  harness_->StepSeconds(3, 0.25);
  // Takes back the three seconds just played, so the second record is made at the clock reading
  // set by the shift above.
  harness_->ShiftUtc(-3);
  Pause(true);
  Settle();
  const auto records = ServerRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].first, records[1].first);
  // Both durations are present, so neither record replaced the other on the server.
  EXPECT_EQ(ServerDurations(), (std::vector<int>{2, 3}));
}

TEST_F(SessionReportingTest, QueueLargerThanOneUploadDrainsInParts) {
  StartSession();
  // A long offline stretch left a queue larger than one upload may be: it goes up in parts,
  // each record once.
  TolmarGM::Models::UpdateSession::SentSessionDataContainer queue;
  const std::string player = std::to_string(TolmarGM::TolGm::PlayerId());
  TolmarGM::Models::UpdateSession::ImpressionDataContainer impressions;
  for (int i = 0; i < 40; ++i)
    impressions.impressionDataList.push_back({.n = "network-" + std::to_string(i), .f = "format", .c = 1, .r = 0.5f});
  const std::string impressionText = Engine::JsonUtility::ToJson(impressions);
  const int records =
      static_cast<int>(3 * TolmarGM::TelemetryPolicy::SessionUploadMaxEncodedBytes / (3 * impressionText.size()) + 1);
  for (int i = 0; i < records; ++i) {
    queue.impressionDataList.push_back({.k = player + "_" + std::to_string(1000000 + i), .d = 1, .i = impressionText});
  }
  TolGmPrefs::SetString(TolGmSessionReporting::SentSessionDataKey, Engine::JsonUtility::ToJson(queue));
  harness_->StepSeconds(1, 0.25);
  Pause(true);
  ASSERT_TRUE(StepUntil([] { return TolGmSessionReporting::SentSessionData() == "{}"; }, 0.05))
      << (Errors().empty() ? std::string("no error") : Errors().back().substr(0, 300));
  Settle();
  EXPECT_GE(Exchanges("/updateSessionData").size(), 3u);
  const nlohmann::json mine = Mine();
  EXPECT_EQ(mine["sessions"].size(), static_cast<std::size_t>(records + 1));
  EXPECT_EQ(mine["session_seconds"], records + 1);
}

}  // namespace
}  // namespace TelemetryTests
