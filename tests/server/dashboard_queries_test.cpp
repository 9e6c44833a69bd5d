// What the dashboard plots, read from a tracker database on both backends: per-day series with
// their empty days, session length buckets, the level funnel in level order, payments per day and
// the latest refusals with their reasons; and the admin token's configuration rules.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/dashboard_queries.h"
#include "server/tracker_config.h"
#include "server/tracker_store.h"
#include "tests/fixtures/common/temp_folder.h"
#include "tests/fixtures/tracker/postgres_cluster.h"

namespace {

using Tracker::TrackerStore;
using Json = nlohmann::ordered_json;

enum class Backend { Sqlite, Postgres };

constexpr std::int64_t kGame = 1001;
constexpr std::int64_t kOtherGame = 2002;
// Days are counted from 1970-01-01, the same count Tracker::DayText turns into a date.
constexpr std::int64_t kDay = 22280;  // 2031-01-01
constexpr std::int64_t kDayMs = 86400000;

// Milliseconds since the epoch for an hour of a day counted from 2031-01-01, in UTC. At(1, 14) is
// day 22281 at 14:00, so 2031-01-02T14:00:00Z. The offset may be negative, and the hour defaults
// to noon, well away from the day's edges.
std::int64_t At(std::int64_t dayOffset, std::int64_t hour = 12) { return (kDay + dayOffset) * kDayMs + hour * 3600000; }

// Gives each test a database of its own on the backend named by the parameter. Rows are written
// through store_ and the queries under test run on reader_, so a test sees only what has been
// committed.
class DashboardQueriesTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::Postgres) {
      // A skip here returns from SetUp and the test body does not run, but TearDown still does. It
      // then finds null pointers, which reset() accepts.
      if (const std::string why = TestFixtures::PostgresCluster::Unavailable(); !why.empty()) GTEST_SKIP() << why;
      cluster_ = std::make_unique<TestFixtures::PostgresCluster>();
      location_ = cluster_->Uri();
    } else {
      folder_ = std::make_unique<TestFixtures::TempFolder>("dashboard-queries");
      location_ = "sqlite:" + (folder_->Path() / "tracker.db").string();
    }
    store_ = TrackerStore::Open(location_);
    // Fill commits before the reader is opened, so the database and its rows exist when the
    // read-only connection is made.
    Fill();
    // The dashboard reads over a read-only connection of its own.
    reader_ = TrackerStore::Open(location_, /*readOnly=*/true);
  }
  // Both connections close before the cluster or the folder that holds their database goes away.
  void TearDown() override {
    reader_.reset();
    store_.reset();
    cluster_.reset();
    folder_.reset();
  }

  // Adds the three columns that the per-player tables share. The list is taken by value so it can
  // be extended, and a caller must not name those three columns itself.
  void Row(const char* table, std::int64_t game, std::int64_t player, std::int64_t ms,
           std::vector<Tracker::ColumnValue> values = {}) {
    values.push_back({"game_id", game});
    values.push_back({"player_id", player});
    values.push_back({"received_ms", ms});
    store_->Insert(table, values);
  }
  // A step report received at noon of the given day. Status and count are what the funnel tests
  // look at; the duration is a fixed filler.
  void Progress(std::int64_t player, const char* step, std::int64_t status, std::int64_t count, std::int64_t day) {
    Row("progress", kGame, player, At(day),
        {{"step_name", std::string(step)},
         {"step_count", count},
         {"step_duration", std::int64_t{5}},
         {"status", status}});
  }
  // Exchanges carry neither game nor player, so they bypass Row(). An empty SqlValue stands for no
  // value: the refusals test reads such a code back as null.
  void Exchange(std::int64_t ms, const char* endpoint, std::int64_t status, Tracker::SqlValue code,
                Tracker::SqlValue fault = {}) {
    store_->Insert("exchanges", {{"received_ms", ms},
                                 {"endpoint", std::string(endpoint)},
                                 {"http_status", status},
                                 {"return_code", code},
                                 {"fault", fault}});
  }

  // Three days of game 1001 (the middle one quiet but for one legacy session) and a player of
  // another game that must not count.
  void Fill() {
    TrackerStore::Transaction transaction(*store_);
    const std::int64_t a = store_->PlayerForDevice(kGame, "device-a", At(0, 1));
    // One player arrives at 01:00 and one at 23:00, so both belong to 2031-01-01 only if days are
    // cut at midnight UTC.
    const std::int64_t b = store_->PlayerForDevice(kGame, "device-b", At(0, 23));
    const std::int64_t c = store_->PlayerForDevice(kGame, "device-c", At(2));
    const std::int64_t z = store_->PlayerForDevice(kOtherGame, "device-z", At(1));
    Row("installs", kGame, a, At(0, 1));
    Row("installs", kGame, b, At(0, 23));
    // Player a installs again on the third day. The expected series has one install there, that of
    // player c, so a returning player's install does not count twice.
    Row("installs", kGame, a, At(2));
    Row("installs", kGame, c, At(2));
    Row("installs", kOtherGame, z, At(1));
    Row("legacy_sessions", kGame, b, At(1), {{"duration", std::int64_t{45}}});
    // Five sessions of player a, an hour apart, each uploaded as one record.
    std::int64_t made = At(2) / 1000;
    // A record begins at its made time minus its seconds. The tightest case is the last one: 1800
    // s long and made 3600 s after the one before, it begins 1800 s after it. The five stay
    // separate sessions only while kSessionGapSeconds is below 1800.
    for (const std::int64_t seconds : {10, 29, 30, 700, 1800}) {
      made += 3600;
      // All five share one received_ms; the time each was made is in the key, in seconds, after
      // the underscore.
      Row("session_records", kGame, a, At(2),
          {{"record_key", "a_" + std::to_string(made)}, {"duration", std::int64_t{seconds}}});
    }
    Row("session_records", kOtherGame, z, At(1), {{"record_key", std::string("z_1")}, {"duration", std::int64_t{5}}});
    Progress(a, "GameStart", 1, 1, 0);
    Progress(a, "L001", 1, 1, 0);
    Progress(b, "GameStart", 1, 1, 0);
    Progress(b, "L001", 2, 2, 0);
    Progress(b, "L001", 1, 1, 1);
    // L010 is stored before L002, so the expected funnel order cannot come from the order of
    // insertion.
    Progress(a, "L010", 1, 1, 2);
    Progress(a, "L002", 1, 1, 2);
    Progress(c, "L002", 0, 0, 2);  // still open: not a closed step
    Row("payments", kGame, a, At(0), {{"price", std::string("0.99")}, {"currency", std::string("EUR")}});
    Row("payments", kGame, b, At(2), {{"price", std::string("4.99")}, {"currency", std::string("EUR")}});
    Row("payments", kGame, c, At(2), {{"price", std::string("4.99")}, {"currency", std::string("USD")}});
    // Without the game filter this row would make three payments on the third day instead of two.
    Row("payments", kOtherGame, z, At(2));
    Exchange(At(0), "/initialize", 200, std::int64_t{0});
    Exchange(At(0, 13), "/initialize", 403, std::int64_t{4});
    Exchange(At(1), "/payment", 403, std::int64_t{5});
    Exchange(At(1, 14), "/updateSession", 200, std::int64_t{0});
    Exchange(At(2), "/performance", 503, std::int64_t{8}, std::string("status 503"));
    // Answered with status 200 and no return code, so the fault alone marks this exchange as a
    // refusal.
    Exchange(At(2, 13), "/updateSessionData", 200, Tracker::SqlValue{}, std::string("drop"));
    Exchange(At(2, 14), "/nowhere", 404, std::int64_t{6});
    transaction.Commit();
  }

  // Set only for Postgres, as folder_ is only for SQLite. Both are declared before the
  // connections, so the members' own destruction also closes the connections first.
  std::unique_ptr<TestFixtures::PostgresCluster> cluster_;
  std::unique_ptr<TestFixtures::TempFolder> folder_;  // SQLite: the database's folder
  std::string location_;
  std::unique_ptr<TrackerStore> store_;
  std::unique_ptr<TrackerStore> reader_;
};

// Runs every TEST_P of the fixture once per backend. The returned text becomes the end of the
// test's name, so it must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Backends, DashboardQueriesTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return info.param == Backend::Sqlite ? "Sqlite" : "Postgres"; });

TEST_P(DashboardQueriesTest, PlotsHoldWhatTheGameStored) {
  // On the third day player b has nothing but a payment, and the expected 3 active players include
  // b: paying counts as being active. Player z's rows on the second day must not raise its 0
  // installs or 1 active player.
  EXPECT_EQ(Tracker::PlayersPerDay(*reader_, kGame), Json::parse(R"([
      {"day": "2031-01-01", "installs": 2, "active": 2},
      {"day": "2031-01-02", "installs": 0, "active": 1},
      {"day": "2031-01-03", "installs": 1, "active": 3}])"));

  std::vector<std::pair<std::string, std::int64_t>> buckets;
  for (const auto& bucket : Tracker::SessionLengths(*reader_, kGame))
    buckets.emplace_back(bucket["label"], bucket["sessions"]);
  // Lower bounds belong to their bucket: 10 and 29 s fall below 30 s, while 30 s joins the 45 s
  // legacy session in the next one. 700 s lies between 600 and 1200, and 1800 s opens the last
  // bucket. Empty buckets are listed with 0.
  EXPECT_EQ(buckets, (std::vector<std::pair<std::string, std::int64_t>>{{"< 30 s", 2},
                                                                        {"30–60 s", 2},
                                                                        {"1–2 min", 0},
                                                                        {"2–5 min", 0},
                                                                        {"5–10 min", 0},
                                                                        {"10–20 min", 1},
                                                                        {"20–30 min", 0},
                                                                        {"≥ 30 min", 1}}));

  // Levels in number order (L010 after L002), "GameStart" first; open steps left out.
  EXPECT_EQ(Tracker::LevelFunnel(*reader_, kGame), Json::parse(R"([
      {"step": "GameStart", "status": 1, "players": 2, "count": 2},
      {"step": "L001", "status": 1, "players": 2, "count": 2},
      {"step": "L001", "status": 2, "players": 1, "count": 2},
      {"step": "L002", "status": 1, "players": 1, "count": 1},
      {"step": "L010", "status": 1, "players": 1, "count": 1}])"));

  EXPECT_EQ(Tracker::PaymentsPerDay(*reader_, kGame), Json::parse(R"([
      {"day": "2031-01-01", "payments": 1},
      {"day": "2031-01-02", "payments": 0},
      {"day": "2031-01-03", "payments": 2}])"));
}

// Session records are the 30-second parts of a session: a player's records are one session
// while each begins (made at minus its seconds) at most kSessionGapSeconds after the one before
// was made; other players' records and legacy reports never join it.
TEST_P(DashboardQueriesTest, SessionRecordsOfOneStretchOfPlayAreOneSession) {
  // A game of its own keeps the sessions stored by Fill() out of these buckets.
  constexpr std::int64_t kGrouped = 4004;
  const std::int64_t gap = Tracker::kSessionGapSeconds;
  {
    // The inner block ends the transaction before the reader queries the rows.
    TrackerStore::Transaction transaction(*store_);
    const std::int64_t p = store_->PlayerForDevice(kGrouped, "device-p", At(0));
    const std::int64_t q = store_->PlayerForDevice(kGrouped, "device-q", At(0));
    const std::int64_t t = 1900000000;
    struct Record {
      std::int64_t player;
      std::int64_t madeAt;
      std::int64_t seconds;
    };
    // p: 30 + 30 + 12 s of play in a row, stored out of order, and 10 s more begun exactly the
    // gap later (82 s); then, back one second after the gap, 40 + 30 s (70 s); then, an hour
    // later, 25 s. q: one record made during p's first session (its own: 30 s).
    const std::int64_t b = t + 72 + gap + 10 + gap + 1;  // start of p's second session
    // Traced for p: the first three records begin at t, t + 30 and t + 60, each where the one
    // before ended. The fourth begins at t + 72 + gap, exactly the gap later, and still joins. The
    // record made at b + 40 begins at b, gap + 1 after the last, and starts a new session. The 25
    // s record begins at b + 3575, which is 3505 s after b + 70.
    for (const Record& r : std::vector<Record>{{p, t + 60, 30},
                                               {p, t + 30, 30},
                                               {p, t + 72, 12},
                                               {p, t + 72 + gap + 10, 10},
                                               {p, b + 40, 40},
                                               {p, b + 70, 30},
                                               {p, b + 3600, 25},
                                               {q, t + 45, 30}})
      Row("session_records", kGrouped, r.player, At(0),
          {{"record_key", std::to_string(r.player) + "_" + std::to_string(r.madeAt)}, {"duration", r.seconds}});
    // Counts as a session of 20 s by itself, although p also has session records.
    Row("legacy_sessions", kGrouped, p, At(0), {{"duration", std::int64_t{20}}});
    transaction.Commit();
  }
  std::vector<std::pair<std::string, std::int64_t>> buckets;
  for (const auto& bucket : Tracker::SessionLengths(*reader_, kGrouped))
    buckets.emplace_back(bucket["label"], bucket["sessions"]);
  // 25 s and the legacy 20 s are below 30 s, q's 30 s is in the second bucket, and 82 s and 70 s
  // are in the third. No single record reaches a minute, so the 2 there come from summing records.
  EXPECT_EQ(buckets, (std::vector<std::pair<std::string, std::int64_t>>{{"< 30 s", 2},
                                                                        {"30–60 s", 1},
                                                                        {"1–2 min", 2},
                                                                        {"2–5 min", 0},
                                                                        {"5–10 min", 0},
                                                                        {"10–20 min", 0},
                                                                        {"20–30 min", 0},
                                                                        {"≥ 30 min", 0}}));
}

TEST_P(DashboardQueriesTest, RefusalsComeNewestFirstWithTheirReason) {
  EXPECT_EQ(Tracker::LatestRefusals(*reader_, 4), Json::parse(R"([
      {"time": "2031-01-03T14:00:00Z", "endpoint": "/nowhere", "status": 404, "code": 6, "reason": "unknown endpoint"},
      {"time": "2031-01-03T13:00:00Z", "endpoint": "/updateSessionData", "status": 200, "code": null, "reason": "drop"},
      {"time": "2031-01-03T12:00:00Z", "endpoint": "/performance", "status": 503, "code": 8,
       "reason": "ordered fault: status 503"},
      {"time": "2031-01-02T12:00:00Z", "endpoint": "/payment", "status": 403, "code": 5, "reason": "unknown player"}])"));
  // Of the seven stored exchanges, the two with code 0 and no fault drop out. The fifth refusal,
  // cut off by the limit of 4 above, is the 403 on "/initialize".
  EXPECT_EQ(Tracker::LatestRefusals(*reader_, 20).size(), 5u) << "accepted exchanges are not refusals";
}

TEST_P(DashboardQueriesTest, AGameWithoutDataHasEmptySeries) {
  constexpr std::int64_t kUnknownGame = 3003;
  // With no rows there is no first or last day, so the series is empty rather than a run of zero
  // days. Session lengths keep their buckets, each at 0.
  EXPECT_EQ(Tracker::PlayersPerDay(*reader_, kUnknownGame), Json::array());
  EXPECT_EQ(Tracker::PaymentsPerDay(*reader_, kUnknownGame), Json::array());
  EXPECT_EQ(Tracker::LevelFunnel(*reader_, kUnknownGame), Json::array());
  for (const auto& bucket : Tracker::SessionLengths(*reader_, kUnknownGame)) EXPECT_EQ(bucket["sessions"], 0);
}

TEST_P(DashboardQueriesTest, ALongHistoryShowsItsLastDaysOnly) {
  {
    TrackerStore::Transaction transaction(*store_);
    const std::int64_t old = store_->PlayerForDevice(kGame, "device-old", At(-200));
    // Together with Fill()'s payments the history now runs from day -200 to day 2, which is 203
    // days. The test needs kMaxDays to be no larger than that.
    Row("payments", kGame, old, At(-200));
    transaction.Commit();
  }
  const Json days = Tracker::PaymentsPerDay(*reader_, kGame);
  // Fatal on purpose of what follows: back() and front() need a non-empty array.
  ASSERT_EQ(days.size(), static_cast<std::size_t>(Tracker::kMaxDays));
  EXPECT_EQ(days.back()["day"], "2031-01-03");
  // Both ends are included, hence the + 1. With a limit of 10 the series would run from 22282 - 10
  // + 1 = 22273 to 22282, ten days.
  EXPECT_EQ(days.front()["day"], Tracker::DayText(kDay + 2 - Tracker::kMaxDays + 1));
}

TEST(DashboardDayText, CivilDates) {
  // Covers the epoch, a day before it, and the leap day of a century year divisible by 400.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01"}, {-1, "1969-12-31"}, {11016, "2000-02-29"}, {19723, "2024-01-01"}, {22280, "2031-01-01"}};
  for (const auto& [day, text] : cases) EXPECT_EQ(Tracker::DayText(day), text) << day;
}

struct TokenCase {
  const char* name;
  const char* dashboard;  // JSON of the "dashboard" member
  const char* error;      // part of the ConfigError text, or null when the config is accepted
};

TEST(DashboardConfig, TheAdminTokenIsLongAndNeverAGamesSecret) {
  // The last token has 21 characters, so it passes the length rule and can be refused only for
  // matching the game's secret in the text below. A number is refused with the same message as a
  // short string, however many digits it has.
  const TokenCase cases[] = {
      {"Accepted", R"({"adminToken": "an-admin-token-of-some-length"})", nullptr},
      {"TooShort", R"({"adminToken": "short"})", "at least 16 characters"},
      {"NotAString", R"({"adminToken": 1234567890123456789})", "at least 16 characters"},
      {"Missing", R"({})", "adminToken"},
      {"TheGamesSecret", R"({"adminToken": "a-game-secret-key-123"})", "must not be a game's secret key"},
  };
  for (const TokenCase& c : cases) {
    const std::string text = R"({"games": [{"gameId": 1, "secretKey": "a-game-secret-key-123", "gameSettings": {}}],
                                  "dashboard": )" +
                             std::string(c.dashboard) + "}";
    if (!c.error) {
      const auto config = Tracker::TrackerConfig::Parse(text, "config");
      EXPECT_TRUE(config.HasAdminToken());
      EXPECT_TRUE(config.AdminTokenMatches("an-admin-token-of-some-length"));
      // Differs from the token only in the case of its last letter, so a match must cover the full
      // length and respect case.
      EXPECT_FALSE(config.AdminTokenMatches("an-admin-token-of-some-lengtH"));
      EXPECT_FALSE(config.AdminTokenMatches(""));
      continue;
    }
    try {
      Tracker::TrackerConfig::Parse(text, "config");
      // Reached only when Parse() did not throw. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const Tracker::ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.name << ": " << e.what();
    }
  }
  // Leaving out the whole "dashboard" member is accepted, unlike an empty one. No token matches
  // then, not even the game's secret key.
  const auto without =
      Tracker::TrackerConfig::Parse(R"({"games": [{"gameId": 1, "secretKey": "k", "gameSettings": {}}]})", "config");
  EXPECT_FALSE(without.HasAdminToken());
  EXPECT_FALSE(without.AdminTokenMatches("k"));
}

}  // namespace
