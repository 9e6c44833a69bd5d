// Lost answers, one exchange at a time: the tracker takes and stores the request, then resets
// the connection instead of answering. The client retries where it retries; whatever it does,
// the report is on the tracker once, and the retry (same request id) is answered as the first.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "gm/integrations/tolmar_gm/live_tune/tol_gm_live_tune.h"
#include "tests/gm/telemetry/telemetry_test.h"

namespace TelemetryTests {
namespace {

class LostAnswerTest : public TelemetryTest {
 public:
  // Game time passing in frames of 0.25 s.
  void Play(double seconds) { harness_->StepSeconds(seconds, 0.25); }
  // Starts the handshake without waiting for it.
  void StartHandshake() {
    TolmarGM::TolGm::Initialize(std::make_shared<TolmarGM::TolGmConfig>(static_cast<int>(options_.game), Secret()));
  }

 protected:
  // Rows of `table` for this player.
  static int Rows(const std::string& table) {
    const nlohmann::json dump = server_->Dump();
    int rows = 0;
    for (const auto& row : dump[table]) rows += row["player_id"] == TolmarGM::TolGm::PlayerId();
    return rows;
  }
  // Rows of the players table for this install's device (the handshake's record).
  static int PlayersOfDevice() {
    const nlohmann::json dump = server_->Dump();
    int rows = 0;
    for (const auto& row : dump["players"]) rows += row["device_id"] == TolmarGM::TolGm::Config()->DeviceId();
    return rows;
  }
  // Performance reports of this test (the table has no player: the values are its own).
  static int PerformanceRows() {
    const nlohmann::json dump = server_->Dump();
    int rows = 0;
    for (const auto& row : dump["performance"])
      rows += row["quality_setting"] == 6 && row["initial_fps"] == 23 && row["final_fps"] == 47;
    return rows;
  }
  // The exchange-log rows of `endpoint` sent by this install: by its player, or (the
  // handshake) from its device, or (performance reports, which name neither) with this test's
  // values.
  static std::vector<nlohmann::json> Sent(const std::string& endpoint) {
    std::vector<nlohmann::json> found = Exchanges(endpoint);
    const nlohmann::json dump = server_->Dump();
    for (const auto& exchange : dump["exchanges"]) {
      if (exchange["endpoint"] != endpoint || Field(exchange, "playerId") != "<absent>") continue;
      const bool mine = Field(exchange, "deviceId") == TolmarGM::TolGm::Config()->DeviceId() ||
                        (Field(exchange, "qualitySetting") == "6" && Field(exchange, "initialFps") == "23" &&
                         Field(exchange, "finalFps") == "47");
      if (mine) found.push_back(exchange);
    }
    return found;
  }
  // Confirmed keys of this player's records.
  static int ConfirmedRows() {
    const nlohmann::json dump = server_->Dump();
    const std::string prefix = std::to_string(TolmarGM::TolGm::PlayerId()) + "_";
    int rows = 0;
    for (const auto& row : dump["confirmed_keys"]) rows += row["record_key"].get<std::string>().starts_with(prefix);
    return rows;
  }
};

struct LostAnswerCase {
  const char* endpoint;
  Game game;
  /// Makes the report (after the handshake and the controller's readiness).
  std::function<void(LostAnswerTest&)> report;
  /// How many times the report is on the tracker afterwards.
  std::function<int()> stored;
  /// The client tries again by itself (after its retry delay).
  bool retried;
  /// The fault meets the handshake: ordered before it, and `report` starts it.
  bool handshake = false;
  /// The retry carries the first attempt's request id (the handshake makes one per attempt:
  /// its answer carries the server's time, which a replayed answer would give stale).
  bool sameRequestId = true;
};

TEST_F(LostAnswerTest, AReportWhoseAnswerIsLostAfterTheTrackerTookItIsCountedOnce) {
  auto pauseAfter = [](double seconds) {
    return [seconds](LostAnswerTest& test) {
      test.Play(seconds);
      Pause(true);
    };
  };
  std::shared_ptr<TolmarGM::TolGmLiveTune> tune;
  const LostAnswerCase cases[] = {
      // Once: one player for the device, and the client is that player.
      {"/initialize", Game::ImpressionBased, [](LostAnswerTest& test) { test.StartHandshake(); },
       [] { return PlayersOfDevice(); }, true, true, false},
      {"/performance", Game::ImpressionBased,
       [&tune](LostAnswerTest&) {
         TolmarGM::TolGmPrefs::SetInt(TolmarGM::TolGmLiveTune::LiveTuneEnabledKey, 0);  // no tuning of its own
         tune = TolmarGM::TolGmLiveTune::Create();
         tune->ReportPerformance(6, 23, 47);
       },
       [] { return PerformanceRows(); }, true},
      {"/updateSessionData", Game::ImpressionBased, pauseAfter(3),
       [] { return static_cast<int>(Mine()["sessions"].size()); }, true},
      {"/updateSessionDataSuccess", Game::ImpressionBased, pauseAfter(3), [] { return ConfirmedRows(); }, true},
      {"/updateSession", Game::Legacy, pauseAfter(3), [] { return Rows("legacy_sessions"); }, true},
      {"/updatePlayerProgress", Game::ImpressionBased,
       [](LostAnswerTest& test) {
         Progress().StartProgress(1);
         test.Play(2);
         Progress().StopProgress(1, 1);
       },
       [] { return Rows("progress") - 1; },  // GameStart is the other row
       true},
      {"/payment", Game::ImpressionBased,
       [](LostAnswerTest&) { Reporting().Payment(false, "lost-answer-receipt", true, 0.99, "EUR"); },
       [] { return Rows("payments"); }, false},
      {"/updatePlayerPushAttributes", Game::ImpressionBased,
       [](LostAnswerTest&) { Reporting().UpdatePushToken("lost-answer-token"); }, [] { return Rows("push_tokens"); },
       true},
      {"/updatePlayerAbTestAttributes", Game::ImpressionBased,
       [](LostAnswerTest&) { Reporting().UpdateAbTestAttributes(4, 1, nullptr); }, [] { return Rows("ab_attributes"); },
       false},
      {"/updatePlayerAdvertiserId", Game::ImpressionBased,
       [](LostAnswerTest& test) { test.Play(1.5); },  // the id arrives after 1 s
       [] { return Rows("advertiser_ids"); }, true},
  };
  for (const LostAnswerCase& c : cases) {
    SCOPED_TRACE(c.endpoint);
    tune.reset();
    Launch({.game = c.game,
            .advertisingId = {.id = "lost-answer-ad", .trackingEnabled = true, .error = "", .afterSeconds = 1.0}});
    if (!c.handshake) {
      Initialize();
      Settle();
      ControllerReady();
    }
    OrderFault(c.endpoint, {{"reset", "1"}, {"afterStore", "1"}});
    c.report(*this);
    Settle();
    EXPECT_EQ(c.stored(), 1) << "stored although its answer was lost";
    if (c.retried) {
      // The retry goes with the same request id and is answered as the first was.
      harness_->StepSeconds(10.5, 0.25);
      Settle();
      const auto sent = Sent(c.endpoint);
      auto lost = std::find_if(sent.begin(), sent.end(), [](const auto& e) { return e["fault"].is_string(); });
      ASSERT_NE(lost, sent.end()) << "the answer was lost";
      const std::string id = Field(*lost, "requestId");
      EXPECT_NE(id, "<absent>");
      const auto again = std::find_if(std::next(lost), sent.end(), [&](const auto& e) {
        return c.sameRequestId ? Field(e, "requestId") == id : Field(e, "requestId") != "<absent>";
      });
      EXPECT_NE(again, sent.end()) << "the client tried again, with a request id (the same where it keeps one)";
    }
    EXPECT_EQ(c.stored(), 1) << "and counted once";
    if (c.handshake) {
      ASSERT_TRUE(TolmarGM::TolGm::IsInitialized()) << "the retried handshake succeeded";
      const nlohmann::json mine = Mine();
      EXPECT_TRUE(mine.is_object()) << "the client took the player the tracker made for its device";
    }
  }
}

}  // namespace
}  // namespace TelemetryTests
