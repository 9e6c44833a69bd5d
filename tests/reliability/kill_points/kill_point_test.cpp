// Game runs against the real tracker that end every way a run ends, and runs killed right
// after each store write of a report cycle, then relaunched to drain. Counted on the tracker's
// database: every second the client stored reaches it once (or is still held by the client),
// every record and request id is stored once, every accepted record key confirmed once.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>

#include "tests/fixtures/render/virtual_display.h"
#include "tests/reliability/kill_points/game_runs.h"

namespace {

using KillPoints::GameRunOptions;
using KillPoints::GameRunResult;
using KillPoints::Install;
using KillPoints::RunEnd;
using Json = nlohmann::json;

// The games of tests/fixtures/gm/game_run_games.json.
constexpr int kImpressionGame = 5001;
constexpr int kLegacyGame = 5002;
std::string SecretOf(int game) { return "game-run-secret-" + std::to_string(game); }

// The store keys of each cycle, whose writes the kill-point hook counts.
constexpr const char* kImpressionKeys = "gmSession,gmSentImpressionData,gmUpdatedSessionDataKeys,gmRawImpressionData";
constexpr const char* kLegacyKeys = "gmSession,gmPendingLegacySession,gmRawImpressionData";

class GameRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tracker_ = std::make_unique<TestFixtures::TrackerProcess>(
        TestFixtures::TrackerOptions{.configFile = std::string(TOL_FIXTURES_DIR) + "/gm/game_run_games.json"});
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(tracker_->Stop(), 0) << "tracker exit status";
    tracker_.reset();
  }
  std::unique_ptr<Install> NewInstall(const std::string& name, int game, const char* keys) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::make_unique<Install>(*tracker_, info->name() + ("-" + name), game, SecretOf(game), keys);
  }

  // Seconds the client still holds after its last run: unpacked, queued or in a legacy report.
  static long long Held(const std::vector<Json>& trace) {
    long long held = 0;
    const Json duration = KillPoints::PrefValue(trace, "gmSessionDuration");
    if (duration.is_number()) held += duration.get<long long>();
    const Json queue = KillPoints::PrefValue(trace, "gmSentImpressionData");
    if (queue.is_string()) {
      for (const Json& record : Json::parse(queue.get<std::string>()).value("impressionDataList", Json::array()))
        held += record.value("d", 0LL);
    }
    const Json legacy = KillPoints::PrefValue(trace, "gmPendingLegacySession");
    if (legacy.is_string()) held += Json::parse(legacy.get<std::string>()).value("duration", 0LL);
    return held;
  }

  // Every accounting rule of one install after its last (draining) run.
  void CheckAccounting(const Install& install, const GameRunResult& last, bool legacy) {
    const Json mine = install.OnTracker();
    ASSERT_TRUE(mine.is_object()) << "the tracker knows the install " << install.DeviceId();
    const long long onTracker =
        legacy ? mine["legacy_session_seconds"].get<long long>() : mine["session_seconds"].get<long long>();
    EXPECT_EQ(onTracker + Held(last.trace), install.SecondsStored())
        << "seconds stored = seconds on the tracker + seconds still held";
    const Json dump = tracker_->Dump();
    const std::string player = std::to_string(mine["player_id"].get<long long>());
    // Every request id once, and every report stored has its id kept once.
    std::map<std::string, int> ids;
    std::map<std::string, int> idsByEndpoint;
    for (const Json& row : dump["request_ids"]) {
      if (row["player_id"] != mine["player_id"] && !(row["endpoint"] == "/updateSessionDataSuccess")) continue;
      ++ids[row["endpoint"].get<std::string>() + " " + row["request_id"].get<std::string>()];
      if (row["player_id"] == mine["player_id"]) ++idsByEndpoint[row["endpoint"].get<std::string>()];
    }
    for (const auto& [id, count] : ids) EXPECT_EQ(count, 1) << id;
    if (legacy) {
      std::size_t reports = 0;
      for (const Json& row : dump["legacy_sessions"]) reports += row["player_id"] == mine["player_id"];
      EXPECT_EQ(static_cast<int>(reports), idsByEndpoint["/updateSession"]) << "each legacy report once, by its id";
      EXPECT_TRUE(KillPoints::PrefValue(last.trace, "gmPendingLegacySession").is_null()) << "drained";
      return;
    }
    // Each record once (the key is unique on the tracker) and each confirmed once.
    std::set<std::string> records;
    for (const Json& record : mine["sessions"]) records.insert(record["key"].get<std::string>());
    std::map<std::string, int> confirmed;
    for (const Json& row : dump["confirmed_keys"]) {
      const std::string key = row["record_key"];
      if (key.starts_with(player + "_")) ++confirmed[key];
    }
    for (const std::string& key : records) EXPECT_EQ(confirmed[key], 1) << "record " << key << " confirmed once";
    for (const auto& [key, count] : confirmed) EXPECT_TRUE(records.contains(key)) << "confirmed, never stored: " << key;
    const Json keys = KillPoints::PrefValue(last.trace, "gmUpdatedSessionDataKeys");
    EXPECT_TRUE(keys.is_null() || keys == "") << "every key confirmed: " << keys;
  }

  static inline std::unique_ptr<TestFixtures::TrackerProcess> tracker_;
};

// A drain run: no pause and no report of its own; the handshake alone must bring up what the
// store holds and confirm every stored key (the run's own seconds are stored at its quit).
GameRunOptions DrainRun() { return {.end = RunEnd::Seconds, .seconds = 3, .dumpPrefs = true}; }

struct QuitCase {
  const char* name;
  RunEnd end;
};

TEST_F(GameRunTest, EveryWayARunEndsKeepsItsSessionSecondsForTheNextLaunch) {
  const QuitCase cases[] = {
      {"seconds", RunEnd::Seconds},
      {"frames", RunEnd::Frames},
      {"quit-step", RunEnd::QuitStep},
      {"sigterm", RunEnd::Terminate},
      {"window-closed", RunEnd::WindowClosed},
  };
  for (const QuitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The window run shows itself on a private X server of its own.
    std::optional<WindowTest::VirtualDisplay> display;
    if (c.end == RunEnd::WindowClosed) display.emplace();
    auto install = NewInstall(c.name, kImpressionGame, kImpressionKeys);
    // No pause: only the quit can store the run's seconds.
    const GameRunResult first = install->Run({.end = c.end, .seconds = 2.5});
    ASSERT_TRUE(WIFEXITED(first.waitStatus) && WEXITSTATUS(first.waitStatus) == 0) << first.log;
    // The seconds are stored by the quit hook, in the quit's frame (the last one).
    bool quit = false;
    long long addedAtQuit = 0;
    const long long lastFrame = first.trace.empty() ? 0 : first.trace.back().value("frame", 0LL);
    for (const Json& line : first.trace) {
      if (line.value("type", "") != "gm") continue;
      if (line.value("event", "") == "ApplicationQuit") quit = true;
      if (line.value("event", "") == "sessionSeconds" && line.value("frame", 0LL) == lastFrame)
        addedAtQuit += line.value("added", 0LL);
    }
    EXPECT_TRUE(quit) << "the quit hook ran";
    EXPECT_GE(addedAtQuit, 1) << "the run's seconds were stored at its quit";
    EXPECT_EQ(install->SecondsStored(), addedAtQuit);
    const GameRunResult drain = install->Run(DrainRun());
    ASSERT_TRUE(WIFEXITED(drain.waitStatus) && WEXITSTATUS(drain.waitStatus) == 0) << drain.log;
    CheckAccounting(*install, drain, /*legacy=*/false);
    EXPECT_GE(install->OnTracker()["session_seconds"].get<long long>(), addedAtQuit) << "the next launch sent them";
  }
}

// The first counted write (1, 2, ...) whose keys include `key`, or 0.
int FirstWriteOf(const std::vector<std::string>& writes, const std::string& key) {
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (writes[i].find(key) != std::string::npos) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Closes of `step` with `status` on the tracker for this install.
int Closes(const Json& mine, const std::string& step, int status) {
  int count = 0;
  for (const Json& row : mine["progress"]) {
    if (row["step"] == step && row["status"] == status) count += row["count"].get<int>();
  }
  return count;
}

struct CycleCase {
  const char* name;
  int game;
  const char* keys;
  bool legacy;
  std::vector<Json> steps;  // the cycle's GM operations, besides one pause at 1.5 s
  int minWrites;            // store writes of one cycle at least
  /// Further checks after the drain, given the baseline's writes and the kill point.
  std::function<void(const Json& mine, const GameRunResult& drain, const std::vector<std::string>& baseline, int k)>
      check;
};

TEST_F(GameRunTest, AKillAfterAnyStoreWriteOfAReportCycleLosesAndDoublesNothing) {
  auto progressCheck = [](const Json& mine, const GameRunResult& drain, const std::vector<std::string>& baseline,
                          int k) {
    // A close is on the tracker once when the kill came after the write that stored it, else
    // not at all (an open step of a run lives in memory only).
    const int gameStart = FirstWriteOf(baseline, "gmProgressGameStart");
    const int level = FirstWriteOf(baseline, "gmProgressLevel");
    ASSERT_GT(gameStart, 0);
    ASSERT_GT(level, 0);
    EXPECT_EQ(Closes(mine, "GameStart", 1), k >= gameStart ? 1 : 0);
    EXPECT_EQ(Closes(mine, "L001", 1), k >= level ? 1 : 0);
    EXPECT_TRUE(KillPoints::PrefValue(drain.trace, "gmProgressPendingUpload").is_null()) << "drained";
    EXPECT_TRUE(KillPoints::PrefValue(drain.trace, "gmPlayerProgress").is_null()) << "drained";
  };
  auto paymentCheck = [](const Json& mine, const GameRunResult&, const std::vector<std::string>&, int) {
    // A payment is not retried (its callback is the caller's result): it is on the tracker
    // once, or not at all when the kill came before it was sent; never twice.
    EXPECT_LE(mine["payments"].size(), 1u);
  };
  const CycleCase cycles[] = {
      // seconds stored; record queued; records accepted + keys queued; keys confirmed; quit
      {"impression", kImpressionGame, kImpressionKeys, false, {}, 4, nullptr},
      // seconds stored; report made; report accepted; quit
      {"legacy", kLegacyGame, kLegacyKeys, true, {}, 3, nullptr},
      // GameStart closed; upload frozen; accepted; level closed; upload frozen; accepted; ...
      {"progress",
       kImpressionGame,
       "gmSessionDuration,gmPlayerProgress,gmNonFinalizedPlayerProgress,gmProgress",
       false,
       {{{"at", 0.8}, {"gm", {{"levelStart", 1}}}}, {{"at", 1.2}, {"gm", {{"levelEnd", 1}}}}},
       5,
       progressCheck},
      // the impression cycle's writes with a payment made just before them
      {"payment",
       kImpressionGame,
       kImpressionKeys,
       false,
       {{{"at", 1.4}, {"gm", {{"payment", "kill-point-receipt"}}}}},
       4,
       paymentCheck},
  };
  for (const CycleCase& cycle : cycles) {
    SCOPED_TRACE(cycle.name);
    GameRunOptions play{.end = RunEnd::Seconds, .seconds = 3, .pauses = {{1.5, 1.7}}};
    play.steps = cycle.steps;
    auto baseline = NewInstall(std::string(cycle.name) + "-baseline", cycle.game, cycle.keys);
    const GameRunResult whole = baseline->Run(play);
    ASSERT_TRUE(WIFEXITED(whole.waitStatus) && WEXITSTATUS(whole.waitStatus) == 0) << whole.log;
    const std::vector<std::string> writes = baseline->WriteLog();
    ASSERT_GE(static_cast<int>(writes.size()), cycle.minWrites) << "the cycle's writes were counted";
    for (int k = 1; k <= static_cast<int>(writes.size()); ++k) {
      SCOPED_TRACE("killed after write " + std::to_string(k) + ": " + writes[static_cast<std::size_t>(k - 1)]);
      auto install = NewInstall(std::string(cycle.name) + "-" + std::to_string(k), cycle.game, cycle.keys);
      GameRunOptions killed = play;
      killed.killAfterWrite = k;
      const GameRunResult cut = install->Run(killed);
      ASSERT_TRUE(cut.killed) << "the run reached write " << k << ":\n" << cut.log;
      const GameRunResult drain = install->Run(DrainRun());
      ASSERT_TRUE(WIFEXITED(drain.waitStatus) && WEXITSTATUS(drain.waitStatus) == 0) << drain.log;
      CheckAccounting(*install, drain, cycle.legacy);
      if (cycle.check) cycle.check(install->OnTracker(), drain, writes, k);
    }
  }
}

}  // namespace
