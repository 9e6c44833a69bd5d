// tolgame playing the game's first scene, which holds the GM controller, against the real tracker: the handshake and
// the controller's events in the trace, the secret key file, the game-id override and the UTC
// start; and the GM options' parsing.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/tolgame/runner_options.h"
#include "platform/device/device_profile.h"
#include "tests/fixtures/common/temp_folder.h"
#include "tests/fixtures/tracker/tracker_process.h"
#include "tests/fixtures/tracker/tracker_suite.h"

namespace {

// The same constant is written to the secret file and searched for in the trace, so the check for
// its absence always looks for the value that the run was given.
constexpr const char* kSecret = "controller-test-secret-3002";

// `status` is the raw value from pclose, not an exit code. Zero still means a normal exit with
// code 0, and that is all the tests compare it with. `lines` holds the non-empty lines of
// `output`, parsed.
struct GameRun {
  int status = -1;
  std::string output;  // standard output: the trace
  std::vector<nlohmann::json> lines;
};

class GmRunnerTest
    : public TestFixtures::TrackerSuite<::testing::Test, &TestFixtures::GamesOf<TestFixtures::kControllerGames>> {
 protected:
  void SetUp() override { std::ofstream(folder_ / "secret") << kSecret << "\n"; }

  // One headless run of scene 0 paced to the wall clock (the handshake takes real time), until the
  // GM controller is initialized; the 30 s are only the longest wait, for a slow or loaded machine.
  GameRun Play(const std::string& extra) const { return Launch("--seconds 30 --until-gm-initialized " + extra); }
  // One headless run of the game paced to the wall clock, with the GM options and `extra`.
  GameRun Launch(const std::string& extra) const {
    const std::string command = std::string(TOL_BINARY_DIR) + "/apps/tolgame/tolgame --scenes " + TOL_ASSETS_DIR +
                                "/scenes/scene_list.json --realtime --trace - --data-dir " +
                                (folder_ / "data").string() + " --tracker-url " + server_->BaseUrl() + " --ca-file " +
                                server_->CaFile() + " --gm-secret-file " + (folder_ / "secret").string() + " " + extra +
                                " 2>" + (folder_ / "stderr").string();
    GameRun run;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) run.output.append(buffer, n);
    run.status = ::pclose(pipe.release());
    std::istringstream in(run.output);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) run.lines.push_back(nlohmann::json::parse(line));
    return run;
  }
  static std::vector<std::string> GmEvents(const GameRun& run) {
    std::vector<std::string> events;
    for (const auto& line : run.lines) {
      if (line["type"] != "gm") continue;
      std::string event = line["event"];
      if (line.contains("status")) event += " " + line["status"].get<std::string>();
      if (line.contains("call")) event += " " + line["call"].get<std::string>();
      events.push_back(event);
    }
    return events;
  }
  // User ages this install sent with "/initialize", oldest first.
  std::vector<std::string> SentUserAges(const std::string& deviceId) const {
    std::vector<std::string> ages;
    const nlohmann::json dump = server_->Dump();
    for (const auto& exchange : dump["exchanges"]) {
      if (exchange["endpoint"] != "/initialize") continue;
      std::string device, age;
      for (const auto& field : exchange["fields"]) {
        if (field.size() != 2) continue;
        if (field[0] == "deviceId") device = field[1];
        if (field[0] == "userAge") age = field[1];
      }
      if (device == deviceId) ages.push_back(age);
    }
    return ages;
  }

  TestFixtures::TempFolder scratch_{"gm-runner"};
  const std::filesystem::path folder_ = scratch_.Path();
};

TEST_F(GmRunnerTest, TheFirstSceneInitializesTheLibraryAndTheTraceShowsItWithoutTheSecret) {
  const GameRun run = Play("--gm-game-id 3002 --gm-debug");
  ASSERT_EQ(run.status, 0) << run.output;
  // The whole list is compared, so an extra, missing or reordered event fails the test too.
  const std::vector<std::string> expected = {
      "facebook Init",        "status Initializing", "facebook InitComplete", "facebook SetAdvertiserTrackingEnabled",
      "facebook ActivateApp", "status Initialized",  "Initialized",           "ApplicationQuit"};
  EXPECT_EQ(GmEvents(run), expected) << run.output;
  bool handshake = false;
  for (const auto& line : run.lines)
    if (line["type"] == "http" && line["endpoint"] == "/tracker/initialize" && line["status"] == 200) handshake = true;
  EXPECT_TRUE(handshake) << run.output;
  EXPECT_NE(run.output.find("Initialization to GM server completed!"), std::string::npos) << "--gm-debug log lines";
  // Searches the raw text rather than chosen fields, so the secret would be found in any line of
  // the trace, debug lines included.
  EXPECT_EQ(run.output.find(kSecret), std::string::npos);
}

TEST_F(GmRunnerTest, TheUtcStartDatesTheInstallSoALaterStartCountsItsAge) {
  ASSERT_EQ(Play("--gm-game-id 3002 --utc-start 2031-01-01T23:00:00Z").status, 0);
  // 08:00 at +02:00 is 06:00 UTC on January 5. Only 3 days and 7 hours have passed since the first
  // start, yet the expected age is 4: UTC calendar dates are counted, not full 24-hour spans.
  ASSERT_EQ(Play("--gm-game-id 3002 --utc-start 2031-01-05T08:00:00+02:00").status, 0);
  // The built-in phone's android id is the install's device id.
  const auto ages = SentUserAges(Engine::DeviceProfile().androidId);
  // Earlier tests may have sent ages for the same device id, so only the last two count. The size
  // check keeps end() - 2 inside the vector.
  ASSERT_GE(ages.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(ages.end() - 2, ages.end()), (std::vector<std::string>{"0", "4"}));
}

TEST_F(GmRunnerTest, AnUnusableSecretFileFailsTheRunNamingTheFile) {
  // Leaves a file that exists and can be read but holds only a line break, so it gives no secret.
  std::ofstream(folder_ / "secret", std::ios::trunc) << "\n";
  const GameRun run = Play("");
  EXPECT_NE(run.status, 0);
  std::ifstream err(folder_ / "stderr");
  // The extra parentheses around the first iterator keep the compiler from reading this as a
  // function declaration.
  const std::string messages((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_NE(messages.find("--gm-secret-file " + (folder_ / "secret").string()), std::string::npos) << messages;
}

// The levels played reach the tracker as player progress: a step per level stay, completed or
// failed, with the seconds spent on it, once per outcome however often the level raises it.
TEST_F(GmRunnerTest, PlayedLevelsReachTheTrackerAsPlayerProgressOncePerOutcome) {
  std::ofstream(folder_ / "secret", std::ios::trunc) << "controller-test-secret-3004\n";
  const std::string game = "--gm-game-id 3004 --seed 1 ";
  const std::string scripts = std::string(TOL_ASSETS_DIR) + "/scripts/";
  // Continuing in scene 2 (scene 0 boots the library), let the rule-breaker go (failed), replay,
  // quit; then win the precinct and quit in scene 1.
  ASSERT_EQ(Launch(game + "--pref ReachedScene=checkpoint --input " + scripts + "checkpoint-let-go.input.json").status,
            0);
  ASSERT_EQ(Launch(game + "--scene 0 --input " + scripts + "precinct.input.json").status, 0);
  // Summed count and seconds per step and status of the install's player.
  auto steps = [this] {
    std::map<std::string, std::pair<int, int>> out;
    const nlohmann::json dump = server_->Dump();
    for (const auto& player : dump["per_player"]) {
      if (player["game_id"] != 3004) continue;
      for (const auto& row : player["progress"]) {
        auto& [count, seconds] = out[row["step"].get<std::string>() + " " + std::to_string(row["status"].get<int>())];
        count += row["count"].get<int>();
        seconds += row["duration"].get<int>();
      }
    }
    return out;
  };
  // A step closed just before a quit goes up with the next launch (which continues in scene 1).
  for (int launch = 0; launch < 5 && steps().size() < 3; ++launch) ASSERT_EQ(Launch(game + "--seconds 3").status, 0);
  const auto stored = steps();
  std::map<std::string, int> counts;
  for (const auto& [step, value] : stored) counts[step] = value.first;
  EXPECT_EQ(counts, (std::map<std::string, int>{{"GameStart 1", 1}, {"L001 1", 1}, {"L003 2", 1}}));
  // The precinct is won about 3.5 s into its script; the rule-breaker let go after 2.5 s.
  ASSERT_TRUE(stored.count("L001 1") && stored.count("L003 2"));
  EXPECT_GE(stored.at("L001 1").second, 2);
  EXPECT_LE(stored.at("L001 1").second, 8);
  EXPECT_GE(stored.at("L003 2").second, 1);
  EXPECT_LE(stored.at("L003 2").second, 6);
}

TEST(GmRunnerOptions, ParsesTheGmOptionsAndRefusesBadValues) {
  const auto options = TolGame::ParseRunnerOptions({"--gm-secret-file", "s.txt", "--gm-debug", "--gm-game-id", "3002",
                                                    "--utc-start", "2031-05-14T09:30:00Z", "--until-gm-initialized"});
  EXPECT_EQ(options.gmSecretFile, "s.txt");
  EXPECT_TRUE(options.untilGmInitialized);
  EXPECT_TRUE(options.gmDebug);
  EXPECT_EQ(options.gmGameId, 3002);
  ASSERT_TRUE(options.utcStart.has_value());
  EXPECT_EQ(options.utcStart->Hour(), 9);
  // In order: an id of zero, an id that is not a number, a start that is not a date, and an option
  // without its value.
  const std::vector<std::vector<std::string>> bad = {
      {"--gm-game-id", "0"}, {"--gm-game-id", "x"}, {"--utc-start", "yesterday"}, {"--gm-secret-file"}};
  for (const auto& args : bad) EXPECT_THROW(TolGame::ParseRunnerOptions(args), TolGame::OptionsError) << args[0];
}

// `text` is the input; the other members are the expected parts after conversion to UTC.
struct IsoCase {
  const char* text;
  int year, month, day, hour, minute, second, millisecond;
};

TEST(GmRunnerOptions, IsoDateTimesReadAsUtc) {
  // An offset is subtracted and may change the date: 01:30 at +02:00 on May 14 is 23:30 on May 13,
  // and 23:45 at -01:00 on February 29, 2028 is 00:45 on March 1. The fraction .25 is 250
  // milliseconds, and a missing time means midnight.
  const IsoCase cases[] = {
      {"2031-05-14", 2031, 5, 14, 0, 0, 0, 0},
      {"2031-05-14T09:30", 2031, 5, 14, 9, 30, 0, 0},
      {"2031-05-14T09:30:15.25Z", 2031, 5, 14, 9, 30, 15, 250},
      {"2031-05-14T01:30:00+02:00", 2031, 5, 13, 23, 30, 0, 0},
      {"2028-02-29T23:45:00-01:00", 2028, 3, 1, 0, 45, 0, 0},
  };
  for (const IsoCase& c : cases) {
    const auto parsed = TolGame::ParseIsoUtc(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ((std::vector<int>{parsed->Year(), parsed->Month(), parsed->Day(), parsed->Hour(), parsed->Minute(),
                                parsed->Second(), parsed->Millisecond()}),
              (std::vector<int>{c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond}))
        << c.text;
  }
  // In order: February 29 outside a leap year, month 13, hour 24, text after the Z, a one-digit
  // month, and empty input.
  for (const char* bad : {"2031-02-29", "2031-13-01", "2031-05-14T24:00", "2031-05-14T09:30Zx", "2031-5-14", ""})
    EXPECT_FALSE(TolGame::ParseIsoUtc(bad).has_value()) << bad;
}

}  // namespace
