// The runner's "level" trace lines for the fixture scenes played with scripted clicks: a
// success, a failure, a replay and a failure of the replayed scene, between the "scene" lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/tolgame/runner.h"
#include "platform/core/log.h"
#include "tests/fixtures/common/temp_folder.h"
#include "tests/fixtures/level/level_outcome_buttons.h"
#include "tests/fixtures/runner/runner_run.h"

namespace {

const std::filesystem::path kFixtures = std::filesystem::path(TOL_FIXTURES_DIR) / "level";

/// The "scene" and "level" lines of one run as "<time> scene N" / "<time> level EVENT N".
std::vector<std::string> PlayOutcomes(const std::filesystem::path& list,
                                      const std::filesystem::path& script = kFixtures / "outcomes.input.json") {
  const TestFixtures::TempFolder folder("level-trace");
  TolGame::RunnerOptions options;
  options.scenes = list;
  options.input = script;
  options.dataDir = folder.Path() / "data";
  TolGame::RunnerHost host;
  host.extraTypes = {&RegisterLevelFixtureTypes};
  const TestFixtures::RunnerRun run = TestFixtures::RunRunner(options, std::move(host));
  EXPECT_EQ(run.exitCode, TolGame::kExitOk) << run.messages;

  std::vector<std::string> lines;
  for (const auto& line : run.Lines()) {
    std::ostringstream out;
    out << line["time"].get<double>() << ' ' << line["type"].get<std::string>();
    if (line["type"] == "scene") {
      out << ' ' << line["number"];
    } else if (line["type"] == "level") {
      out << ' ' << line["event"].get<std::string>() << ' ' << line["scene"];
    } else {
      continue;
    }
    lines.push_back(out.str());
  }
  return lines;
}

TEST(LevelTrace, OutcomesOfEachLoadedScenesPresenter) {
  // Clicks press at the step's frame and release in the next (60 frames a second): a raise at
  // 0.5 + 1/60 s, the next scene 3.5 s (the award page's time) and one frame later; the replay
  // reloads the next frame.
  EXPECT_EQ(PlayOutcomes(kFixtures / "scenes" / "scene_list.json"),
            (std::vector<std::string>{"0.016667 scene 0", "0.516667 level success 0", "4.03333 scene 1",
                                      "5.01667 level failed 1", "6.53333 scene 1", "7.01667 level failed 1"}));
}

// The presenter lives in the level template the sequencer builds at its start, so it registers
// after the scene load; the trace follows it all the same.
TEST(LevelTrace, APresenterBuiltAfterTheSceneLoadIsTraced) {
  EXPECT_EQ(PlayOutcomes(kFixtures / "scenes" / "late_presenter_list.json", kFixtures / "late_presenter.input.json"),
            (std::vector<std::string>{"0.016667 scene 0", "0.516667 level success 0"}));
}

}  // namespace
