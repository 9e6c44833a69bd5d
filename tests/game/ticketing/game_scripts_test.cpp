// The game's own scenes played by the runner with their shipped input scripts: each script
// wins or loses its level, and the trace shows the outcome and the scene that follows.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/tolgame/runner.h"
#include "platform/core/log.h"
#include "tests/fixtures/common/temp_folder.h"
#include "tests/fixtures/runner/runner_run.h"

namespace {

const std::filesystem::path kAssets = TOL_ASSETS_DIR;

/// One scripted run of a scene, with its trace read back.
struct Played : TestFixtures::RunnerRun {
  std::vector<nlohmann::json> lines;

  std::vector<nlohmann::json> OfType(const std::string& type) const { return LinesOfType(type); }
  /// "scene N" and the first "level EVENT N" of each run of equal level lines, in order.
  std::vector<std::string> Story() const {
    std::vector<std::string> out;
    for (const auto& line : lines) {
      std::string entry;
      if (line["type"] == "scene") entry = "scene " + std::to_string(line["number"].get<int>());
      if (line["type"] == "level")
        entry = "level " + line["event"].get<std::string>() + " " + std::to_string(line["scene"].get<int>());
      if (!entry.empty() && (out.empty() || out.back() != entry)) out.push_back(entry);
    }
    return out;
  }
};

Played Play(int scene, const std::string& script, std::optional<std::uint64_t> seed = std::nullopt) {
  const TestFixtures::TempFolder folder("game-script");
  TolGame::RunnerOptions options;
  options.scenes = kAssets / "scenes" / "scene_list.json";
  options.scene = scene;
  options.input = kAssets / "scripts" / script;
  options.dataDir = folder.Path() / "data";
  options.seed = seed;
  Played played;
  static_cast<TestFixtures::RunnerRun&>(played) = TestFixtures::RunRunner(options);
  played.lines = played.Lines();
  return played;
}

using TestFixtures::ComponentState;
using TestFixtures::SnapshotObject;

TEST(GameScripts, TheShippedAssetsPassTheCheck) {
  TolGame::RunnerOptions options;
  options.scenes = kAssets / "scenes" / "scene_list.json";
  options.check = true;
  std::ostringstream messages;
  TolGame::RunnerHost host;
  host.messages = &messages;
  EXPECT_EQ(TolGame::RunTolGame(options, std::move(host)), TolGame::kExitOk) << messages.str();
}

TEST(GameScripts, PrecinctIsWonByDrawingOnTheTicketAndPressingThePenalty) {
  const Played run = Play(0, "precinct.input.json");
  ASSERT_EQ(run.exitCode, 0) << run.messages;
  EXPECT_EQ(run.Story(), (std::vector<std::string>{"scene 0", "level success 0", "scene 1"}));

  const auto desk = run.Snapshot("desk");
  const auto drawn = run.Snapshot("ticket-drawn");
  const std::string level = "PrecinctLevel1/";
  EXPECT_EQ(ComponentState(SnapshotObject(desk, "Canvas/LevelLabel"), "Text")["text"], "LEVEL 1");
  EXPECT_EQ(SnapshotObject(desk, level + "LevelCanvas/PenaltyButton")["activeSelf"], false);
  EXPECT_EQ(SnapshotObject(drawn, level + "LevelCanvas/PenaltyButton")["activeSelf"], true);
  EXPECT_EQ(SnapshotObject(drawn, level + "LevelCanvas/Tutorial")["activeSelf"], false);
  // The pen followed the finger onto the last marker, leaving a trail behind it.
  const auto pen = SnapshotObject(drawn, level + "Damga")["position"];
  const auto end = SnapshotObject(drawn, level + "TicketLineEnd")["position"];
  EXPECT_NEAR(pen[0].get<double>(), end[0].get<double>(), 0.05);
  EXPECT_NEAR(pen[2].get<double>(), end[2].get<double>(), 0.05);
  EXPECT_GT(ComponentState(SnapshotObject(drawn, level + "Damga"), "Drawing")["TotalPosition"].get<int>(), 20);

  const auto end_pose = run.Snapshot("camera-at-end-pose");
  EXPECT_EQ(SnapshotObject(end_pose, level + "Emoji")["activeSelf"], true);
  EXPECT_EQ(SnapshotObject(end_pose, level + "Ticket")["activeSelf"], false);
  EXPECT_EQ(SnapshotObject(end_pose, level + "Main Camera")["position"],
            SnapshotObject(end_pose, level + "CamEndPose")["position"]);

  // The next scene is loaded 1.5 s after the first success.
  const auto successes = [&] {
    std::vector<double> times;
    for (const auto& line : run.OfType("level")) times.push_back(line["time"].get<double>());
    return times;
  }();
  ASSERT_FALSE(successes.empty());
  const double loaded = run.OfType("scene").back()["time"].get<double>();
  EXPECT_NEAR(loaded - successes.front(), 1.5 + 1.0 / 60.0, 1e-3);
}

int LevelLines(const Played& run) { return static_cast<int>(run.OfType("level").size()); }

TEST(GameScripts, RoadworksIsWonOnceByStampingTheTicketAfterTheCrash) {
  const Played run = Play(1, "roadworks.input.json");
  ASSERT_EQ(run.exitCode, 0) << run.messages;
  EXPECT_EQ(run.Story(), (std::vector<std::string>{"scene 1", "level success 1", "scene 2"}));
  EXPECT_EQ(LevelLines(run), 1) << "the car raises LevelSuccess exactly once";

  const auto driving = run.Snapshot("driving");
  const auto thrown = run.Snapshot("engineer-thrown");
  EXPECT_EQ(ComponentState(SnapshotObject(driving, "Car"), "CarMove")["_CarMoveEnum"], 1);
  EXPECT_EQ(SnapshotObject(thrown, "Arrow")["activeSelf"], false);
  EXPECT_EQ(ComponentState(SnapshotObject(thrown, "Onlooker1"), "Animator")["state"], "Surprised");
  // The whole figure was thrown to the left and down, its parts still together.
  const auto pelvis = SnapshotObject(thrown, "Engineer/Pelvis")["position"];
  const auto chest = SnapshotObject(thrown, "Engineer/Pelvis/Chest")["position"];
  EXPECT_LT(pelvis[0].get<double>(), -2.5);
  const double dx = chest[0].get<double>() - pelvis[0].get<double>();
  const double dy = chest[1].get<double>() - pelvis[1].get<double>();
  EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), 0.35, 0.02) << "the chest stays jointed to the pelvis";

  const auto stamped = run.Snapshot("stamped");
  EXPECT_EQ(SnapshotObject(stamped, "Main Camera/Ticket/Served")["activeSelf"], true);
  const auto holder = SnapshotObject(stamped, "Main Camera/Ticket/Damga")["position"];
  const auto target = SnapshotObject(stamped, "Main Camera/Ticket/StampTarget")["position"];
  // Across the ticket: along the camera's right axis (the ticket hangs from the camera, which is
  // turned from the world's axes), whatever the holder's depth in front of the paper.
  const double yaw = SnapshotObject(stamped, "Main Camera")["euler"][1].get<double>() * std::acos(-1.0) / 180.0;
  const auto across = [yaw](const nlohmann::json& p) {
    return p[0].get<double>() * std::cos(yaw) - p[2].get<double>() * std::sin(yaw);
  };
  EXPECT_NEAR(across(holder), across(target), 0.1) << "the drag moved the stamp over its target";
  EXPECT_EQ(SnapshotObject(run.Snapshot("ticket-sent"), "Cry2Emoji")["activeSelf"], true);
}

TEST(GameScripts, CheckpointIsWonByPunishingTypingTheCardNumberAndWritingTheTicket) {
  const Played run = Play(2, "checkpoint-punish.input.json");
  ASSERT_EQ(run.exitCode, 0) << run.messages;
  EXPECT_EQ(run.Story(), (std::vector<std::string>{"scene 2", "level success 2", "scene 3"}));

  const auto stopped = run.Snapshot("at-the-control-point");
  EXPECT_EQ(ComponentState(SnapshotObject(stopped, "Vehicle"), "VehicleMovement")["move"], false);
  const auto card = run.Snapshot("id-card");
  const std::string number = ComponentState(SnapshotObject(card, "HudCanvas/IdCard/CardNumber"), "Text")["text"];
  EXPECT_EQ(number.size(), 6u);
  const auto ticket = run.Snapshot("ticket-shown");
  EXPECT_EQ(SnapshotObject(ticket, "HudCanvas/PunishTicket")["activeSelf"], true);
  EXPECT_EQ(ComponentState(SnapshotObject(ticket, "HudCanvas/IdCard/CardNumber"), "Text")["text"], "2");
  const auto flying = run.Snapshot("flying-to-the-end-pose");
  EXPECT_EQ(SnapshotObject(flying, "HudCanvas/PunishTicket")["activeSelf"], false);
}

TEST(GameScripts, CheckpointLetGoFailsAndTheHiddenPunishButtonNoLongerTakesTheClick) {
  const Played run = Play(2, "checkpoint-let-go.input.json");
  ASSERT_EQ(run.exitCode, 0) << run.messages;
  EXPECT_EQ(run.Story(), (std::vector<std::string>{"scene 2", "level failed 2", "scene 2"}));
  EXPECT_EQ(LevelLines(run), 1);

  const auto failed = run.Snapshot("failed");
  EXPECT_EQ(SnapshotObject(failed, "SmileEmoji")["activeSelf"], true);
  EXPECT_EQ(SnapshotObject(failed, "Main Camera")["position"],
            SnapshotObject(run.Snapshot("at-the-control-point"), "Main Camera")["position"])
      << "the click on the hidden punish button did not send the camera off";
  for (const char* button : {"HudCanvas/PunishButton", "HudCanvas/DoNothingButton"}) {
    EXPECT_EQ(ComponentState(SnapshotObject(failed, button), "CanvasGroup")["blocksRaycasts"], false) << button;
    EXPECT_EQ(ComponentState(SnapshotObject(failed, button), "Button")["interactable"], false) << button;
  }
  EXPECT_GT(ComponentState(SnapshotObject(failed, "HudCanvas/LetGoGazette"), "CanvasGroup")["alpha"].get<double>(),
            0.5);
  const auto replayed = run.Snapshot("replayed");
  EXPECT_EQ(ComponentState(SnapshotObject(replayed, "Vehicle"), "VehicleMovement")["move"], true);
}

// ---- the traffic scenes ----------------------------------------------------------------------

/// Whether any object of the snapshot whose path starts with `prefix` is active in the hierarchy.
bool AnyActive(const nlohmann::json& snapshot, const std::string& prefix) {
  for (const auto& object : snapshot["objects"])
    if (object["path"].get<std::string>().rfind(prefix, 0) == 0 && object["activeInHierarchy"] == true) return true;
  return false;
}

bool Enabled(const nlohmann::json& object, const std::string& type) {
  for (const auto& component : object["components"])
    if (component["type"] == type) return component["enabled"].get<bool>();
  ADD_FAILURE() << "no component " << type << " on " << object["path"];
  return false;
}

TEST(GameScripts, JunctionIsWonBySendingEachVehicleBetweenTheLightsAndLeadsBackToSceneZero) {
  const Played run = Play(3, "junction-win.input.json", 1);
  ASSERT_EQ(run.exitCode, 0) << run.messages;
  EXPECT_EQ(run.Story(), (std::vector<std::string>{"scene 3", "level success 3", "scene 0"}));
  EXPECT_EQ(LevelLines(run), 1);

  const auto head = run.Snapshot("queue-at-the-head");
  EXPECT_EQ(SnapshotObject(head, "SteeredQueue/SteeredCar1/Arrow")["activeSelf"], true);
  EXPECT_EQ(SnapshotObject(head, "SteeredQueue/SteeredCar2/Arrow")["activeSelf"], false);
  EXPECT_EQ(ComponentState(SnapshotObject(head, "HudCanvas/MoveForwardButton"), "Button")["interactable"], true);
  EXPECT_EQ(ComponentState(SnapshotObject(head, "WestLight"), "TrafficLightsController")["red"], true);

  const auto sent = run.Snapshot("first-sent");
  EXPECT_EQ(ComponentState(SnapshotObject(sent, "SteeredQueue/SteeredCar1"),
                           "PlayerControlledVehicleMovement")["moveForward"],
            true);
  EXPECT_EQ(SnapshotObject(sent, "SteeredQueue/SteeredCar1/Arrow")["activeSelf"], false) << "hidden once it drives";
  EXPECT_EQ(SnapshotObject(sent, "SteeredQueue/SteeredCar2/Arrow")["activeSelf"], true) << "the next one is current";
  EXPECT_EQ(ComponentState(SnapshotObject(sent, "HudCanvas/MoveForwardButton"), "Button")["interactable"], false)
      << "it creeps";

  // The right-turning car drove into the stop zone: the bystanders stopped in surprise.
  const auto running = run.Snapshot("traffic-running");
  EXPECT_EQ(ComponentState(SnapshotObject(running, "Bystander1"), "Animator")["state"], "Surprise");
  EXPECT_EQ(SnapshotObject(running, "Bystander1/Exclaim")["activeSelf"], true);

  const auto done = run.Snapshot("all-sent");
  for (const char* car : {"SteeredCar1", "SteeredCar2", "SteeredCar3"})
    EXPECT_EQ(SnapshotObject(done, std::string("SteeredQueue/") + car)["activeSelf"], false) << car;
  EXPECT_EQ(SnapshotObject(done, "HudCanvas/TurnLeftButton")["activeSelf"], false);
  EXPECT_TRUE(Enabled(SnapshotObject(done, "WestCar1"), "SelfControlVehicleMovement")) << "released and driving";
  EXPECT_FALSE(AnyActive(done, "WestCar1/CrashEmoji") || AnyActive(done, "EastCar1/CrashEmoji"));
}

TEST(GameScripts, JunctionCrashIntoCrossingTrafficFailsAndTheReplayRebuildsTheJunction) {
  const Played run = Play(3, "junction-crash.input.json", 1);
  ASSERT_EQ(run.exitCode, 0) << run.messages;
  EXPECT_EQ(run.Story(), (std::vector<std::string>{"scene 3", "level failed 3", "scene 3"}));
  const auto crashed = run.Snapshot("crashed");
  EXPECT_EQ(SnapshotObject(crashed, "SteeredQueue/SteeredCar1/CrashEmoji")["activeSelf"], true);
  EXPECT_EQ(SnapshotObject(crashed, "WestCar1/CrashEmoji")["activeSelf"], true);
  EXPECT_FALSE(Enabled(SnapshotObject(crashed, "WestCar1"), "SelfControlVehicleMovement"));
  for (const char* button : {"TurnLeftButton", "MoveForwardButton", "TurnRightButton"}) {
    const auto group = ComponentState(SnapshotObject(crashed, std::string("HudCanvas/") + button), "CanvasGroup");
    EXPECT_EQ(group["alpha"], 0.0) << button;
    EXPECT_EQ(group["blocksRaycasts"], false) << button;
  }
  const auto replayed = run.Snapshot("replayed");
  EXPECT_EQ(SnapshotObject(replayed, "SteeredQueue/SteeredCar1/CrashEmoji")["activeSelf"], false);
  EXPECT_EQ(ComponentState(SnapshotObject(replayed, "HudCanvas/MoveForwardButton"), "CanvasGroup")["alpha"], 1.0);
}

TEST(GameScripts, BuildingSiteIsWonBySendingTheBulldozerBeforeTheWalkersCross) {
  const Played run = Play(4, "building-site-win.input.json", 1);
  ASSERT_EQ(run.exitCode, 0) << run.messages;
  EXPECT_EQ(run.Story(), (std::vector<std::string>{"scene 4", "level success 4", "scene 0"}));
  const auto blinking = run.Snapshot("hint-blinking");
  EXPECT_EQ(SnapshotObject(blinking, "HudCanvas/BulldozerHint")["activeSelf"], true);
  const double alpha =
      ComponentState(SnapshotObject(blinking, "HudCanvas/BulldozerHint"), "CanvasGroup")["alpha"].get<double>();
  EXPECT_GT(alpha, 0.0);
  EXPECT_LT(alpha, 1.0);
  const auto past = run.Snapshot("bulldozer-past-the-crossing");
  EXPECT_GT(SnapshotObject(past, "BulldozerQueue/Bulldozer")["position"][2].get<double>(), 2.0);
  EXPECT_EQ(ComponentState(SnapshotObject(past, "SiteCrossing/SiteWalker1"), "Animator")["state"], "Walk");
}

TEST(GameScripts, BuildingSiteBulldozerSentIntoTheWalkersHitsOneAndTheHintCloses) {
  const Played run = Play(4, "building-site-hit.input.json", 1);
  ASSERT_EQ(run.exitCode, 0) << run.messages;
  EXPECT_EQ(run.Story(), (std::vector<std::string>{"scene 4", "level failed 4", "scene 4"}));
  EXPECT_EQ(LevelLines(run), 1) << "only the walker's accident loses the level";
  const auto hit = run.Snapshot("walker-hit");
  EXPECT_FALSE(Enabled(SnapshotObject(hit, "SiteCrossing/SiteWalker1"), "PedestrianMovement"));
  EXPECT_FALSE(Enabled(SnapshotObject(hit, "SiteCrossing"), "PedestrianPoolController"));
  EXPECT_TRUE(AnyActive(hit, "HitEmoji"));
  EXPECT_EQ(SnapshotObject(hit, "HudCanvas/BulldozerHint")["activeSelf"], false) << "closed by the failure";
  EXPECT_EQ(SnapshotObject(hit, "BulldozerQueue/Bulldozer")["activeSelf"], true);
  const auto replayed = run.Snapshot("replayed");
  EXPECT_EQ(SnapshotObject(replayed, "HudCanvas/BulldozerHint")["activeSelf"], true);
}

}  // namespace
