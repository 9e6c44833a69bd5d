// Lost answers, one exchange at a time: the tracker takes and stores the request, then resets
// the connection instead of answering. The client retries where it retries; whatever it does,
// the report is on the tracker once, and the retry (same request id) is answered as the first.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/gm/telemetry/telemetry_test.h"

namespace TelemetryTests {
namespace {

class LostAnswerTest : public TelemetryTest {
 public:
  // Game time passing in frames of 0.25 s.
  void Play(double seconds) { harness_->StepSeconds(seconds, 0.25); }

 protected:
  // Rows of `table` for this player.
  static int Rows(const std::string& table) {
    const nlohmann::json dump = server_->Dump();
    int rows = 0;
    for (const auto& row : dump[table]) rows += row["player_id"] == TolmarGM::TolGm::PlayerId;
    return rows;
  }
  // Confirmed keys of this player's records.
  static int ConfirmedRows() {
    const nlohmann::json dump = server_->Dump();
    const std::string prefix = std::to_string(TolmarGM::TolGm::PlayerId) + "_";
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
};

TEST_F(LostAnswerTest, AReportWhoseAnswerIsLostAfterTheTrackerTookItIsCountedOnce) {
  auto pauseAfter = [](double seconds) {
    return [seconds](LostAnswerTest& test) {
      test.Play(seconds);
      Pause(true);
    };
  };
  const LostAnswerCase cases[] = {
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
    Launch({.game = c.game,
            .advertisingId = {.id = "lost-answer-ad", .trackingEnabled = true, .error = "", .afterSeconds = 1.0}});
    Initialize();
    Settle();
    ControllerReady();
    OrderFault(c.endpoint, {{"reset", "1"}, {"afterStore", "1"}});
    c.report(*this);
    Settle();
    EXPECT_EQ(c.stored(), 1) << "stored although its answer was lost";
    if (c.retried) {
      // The retry goes with the same request id and is answered as the first was.
      harness_->StepSeconds(10.5, 0.25);
      Settle();
      const auto sent = Exchanges(c.endpoint);
      auto lost = std::find_if(sent.begin(), sent.end(), [](const auto& e) { return e["fault"].is_string(); });
      ASSERT_NE(lost, sent.end()) << "the answer was lost";
      const std::string id = Field(*lost, "requestId");
      EXPECT_NE(id, "<absent>");
      EXPECT_TRUE(std::any_of(std::next(lost), sent.end(), [&](const auto& e) { return Field(e, "requestId") == id; }))
          << "the client tried again with the same request id";
    }
    EXPECT_EQ(c.stored(), 1) << "and counted once";
  }
}

}  // namespace
}  // namespace TelemetryTests
