// Where the player got to, kept from one launch to the next: the game's own scene list played
// in-process run after run on one data folder. Each launch starts with scene 0 (the GM
// controller's scene) for its first frame and then continues in the reached scene; starting
// over (the option or key N) forgets it; a stored scene the list lacks is ignored. Beside it,
// the level steps the runner reports to the GM library's player progress, once per outcome.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/tolgame/reached_scene.h"
#include "apps/tolgame/runner.h"
#include "platform/core/log.h"
#include "tests/fixtures/common/temp_folder.h"

namespace {

const std::filesystem::path kAssets = TOL_ASSETS_DIR;

struct Launch {
  int exitCode = -1;
  std::string messages;
  std::vector<nlohmann::json> lines;

  /// "scene N", "continue N", "start-over", "success N" and "failed N" (the first of a run of
  /// equal level lines), in order.
  std::vector<std::string> Story() const {
    std::vector<std::string> out;
    for (const auto& line : lines) {
      std::string entry;
      if (line["type"] == "scene") entry = "scene " + std::to_string(line["number"].get<int>());
      if (line["type"] == "reached")
        entry = line["event"].get<std::string>() +
                (line.contains("scene") ? " " + std::to_string(line["scene"].get<int>()) : std::string());
      if (line["type"] == "level")
        entry = line["event"].get<std::string>() + " " + std::to_string(line["scene"].get<int>());
      if (!entry.empty() && (out.empty() || out.back() != entry)) out.push_back(entry);
    }
    return out;
  }
  /// The frame of each scene load.
  std::vector<int> SceneFrames() const {
    std::vector<int> out;
    for (const auto& line : lines)
      if (line["type"] == "scene") out.push_back(line["frame"]);
    return out;
  }
  /// "start L001", "stop L001 1", ... from the "progress" lines.
  std::vector<std::string> Progress() const {
    std::vector<std::string> out;
    for (const auto& line : lines) {
      if (line["type"] != "progress") continue;
      std::string entry = line["event"].get<std::string>() + " " + line["step"].get<std::string>();
      if (line.contains("status")) entry += " " + std::to_string(line["status"].get<int>());
      out.push_back(entry);
    }
    return out;
  }
  /// The stored preferences at the end (the "prefs" line).
  nlohmann::json Prefs() const {
    for (const auto& line : lines)
      if (line["type"] == "prefs") return line["values"];
    return nlohmann::json::object();
  }
};

class ProgressKeepingTest : public ::testing::Test {
 protected:
  /// One launch on the test's data folder. `scene`: the --scene option (none: not given);
  /// `script`: a script under assets/scripts or, when it starts with '{', the script itself.
  Launch Play(std::optional<int> scene, const std::string& script, bool startOver = false,
              std::vector<std::string> prefs = {}) const {
    TolGame::RunnerOptions options;
    options.scenes = kAssets / "scenes" / "scene_list.json";
    options.dataDir = folder_ / "data";
    options.seed = 1;
    options.dumpPrefs = true;
    options.startOver = startOver;
    if (scene) {
      options.scene = *scene;
      options.sceneGiven = true;
    }
    if (script.empty()) {
      options.frames = 10;
    } else if (script.front() == '{') {
      options.input = folder_ / "script.input.json";
      std::ofstream(options.input) << script;
    } else {
      options.input = kAssets / "scripts" / script;
    }
    for (const auto& text : prefs) options.prefs.push_back(TolGame::ParsePref(text));
    std::ostringstream trace;
    std::ostringstream messages;
    TolGame::RunnerHost host;
    host.traceOut = &trace;
    host.messages = &messages;
    host.extensions = TolGame::DefaultTraceExtensions();
    Engine::LogCapture quiet;
    Launch launch;
    launch.exitCode = TolGame::RunTolGame(options, std::move(host));
    launch.messages = messages.str();
    std::istringstream in(trace.str());
    for (std::string text; std::getline(in, text);) launch.lines.push_back(nlohmann::json::parse(text));
    return launch;
  }

  TestFixtures::TempFolder scratch_{"progress-keeping"};
  const std::filesystem::path folder_ = scratch_.Path();
};

using Story = std::vector<std::string>;

TEST_F(ProgressKeepingTest, TheNextLaunchContinuesInTheReachedSceneAfterSceneZerosFirstFrame) {
  const Launch won = Play(0, "precinct.input.json");
  ASSERT_EQ(won.exitCode, 0) << won.messages;
  EXPECT_EQ(won.Story(), (Story{"scene 0", "success 0", "scene 1"}));
  EXPECT_EQ(won.Prefs()[TolGame::ReachedScene::kReachedSceneKey], "roadworks") << won.Prefs();

  // Scene 0, whose GM controller starts as in every launch, has its first frame; then scene 1.
  const Launch next = Play(std::nullopt, "");
  ASSERT_EQ(next.exitCode, 0) << next.messages;
  EXPECT_EQ(next.Story(), (Story{"scene 0", "continue 1", "scene 1"}));
  EXPECT_EQ(next.SceneFrames(), (std::vector<int>{1, 2}));
  EXPECT_NE(next.messages.find("continuing in scene 1 (roadworks)"), std::string::npos) << next.messages;
  // Scene 0 handed over before its level began, so only the reached level's step opens.
  EXPECT_EQ(next.Progress(), (Story{"start L002"}));

  // A launch told its scene starts there, and that scene is then the reached one.
  const Launch told = Play(2, "");
  EXPECT_EQ(told.Story(), (Story{"scene 2"}));
  EXPECT_EQ(told.Prefs()[TolGame::ReachedScene::kReachedSceneKey], "checkpoint");
}

TEST_F(ProgressKeepingTest, StartingOverForgetsTheReachedSceneAndTheSequencersLevel) {
  struct Case {
    const char* name;
    bool startOver;
    std::string script;
    Story story;
  };
  const std::vector<Case> cases = {
      {"--start-over", true, "", {"start-over", "scene 0"}},
      // Key N while playing scene 3 goes to scene 0, and the next launch starts there too.
      {"key N",
       false,
       R"({"steps": [{"at": 1.0, "key": "N"}, {"at": 1.5, "quit": true}]})",
       {"scene 0", "continue 3", "scene 3", "start-over", "scene 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Launch launch = Play(std::nullopt, c.script, c.startOver, {"ReachedScene=junction", "LastLevel=1"});
    ASSERT_EQ(launch.exitCode, 0) << launch.messages;
    EXPECT_EQ(launch.Story(), c.story);
    EXPECT_FALSE(launch.Prefs().contains(TolGame::ReachedScene::kReachedSceneKey)) << launch.Prefs();
    EXPECT_FALSE(launch.Prefs().contains("LastLevel")) << launch.Prefs();
    EXPECT_EQ(Play(std::nullopt, "").Story(), (Story{"scene 0"}));
  }
}

TEST_F(ProgressKeepingTest, AReachedSceneTheListLacksIsIgnored) {
  const Launch launch = Play(std::nullopt, "", false, {"ReachedScene=moon-base"});
  ASSERT_EQ(launch.exitCode, 0) << launch.messages;
  EXPECT_EQ(launch.Story(), (Story{"scene 0"}));
  EXPECT_NE(launch.messages.find("\"moon-base\", is not in this scene list"), std::string::npos) << launch.messages;
}

TEST_F(ProgressKeepingTest, EachLevelStayIsReportedOnceWithItsFirstOutcome) {
  struct Case {
    std::vector<std::string> prefs;
    const char* script;
    Story progress;
  };
  const std::vector<Case> cases = {
      // The success is raised again for a while; one report.
      {{}, "precinct.input.json", {"start L001", "stop L001 1", "start L002"}},
      // Let go (continuing in scene 2, as the GM controller lives in scene 0): failed; the replay
      // opens a new step, which stays open at the quit.
      {{"ReachedScene=checkpoint"}, "checkpoint-let-go.input.json", {"start L003", "stop L003 2", "start L003"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const Launch launch = Play(std::nullopt, c.script, false, c.prefs);
    ASSERT_EQ(launch.exitCode, 0) << launch.messages;
    EXPECT_EQ(launch.Progress(), c.progress);
  }
  // Leaving a level by a scene key before its outcome closes its step as left.
  const Launch left = Play(0, R"({"steps": [{"at": 1.0, "key": "4"}, {"at": 1.5, "quit": true}]})");
  EXPECT_EQ(left.Progress(), (Story{"start L001", "stop L001 3", "start L004"}));
}

}  // namespace
