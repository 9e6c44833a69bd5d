// The game's own scenes played by the runner with their shipped input scripts: each script
// wins or loses its level, and the trace shows the outcome and the scene that follows.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/tolgame/runner.h"
#include "game/level/level_controller.h"
#include "game/traffic/lights/player_lane_signal.h"
#include "game/traffic/lights/traffic_lights_controller.h"
#include "game/traffic/pedestrians/pedestrian_pool_controller.h"
#include "platform/core/component.h"
#include "platform/core/log.h"
#include "platform/core/runtime.h"
#include "platform/ui/button.h"
#include "tests/fixtures/common/temp_folder.h"
#include "tests/fixtures/runner/runner_run.h"

namespace {

// Plays the game's scenes through the runner and judges each run by its exit code, its trace and
// its named snapshots. Play() builds the options, runs the scene to its end and returns a Played,
// whose Story() condenses the trace into scene loads and level outcomes. Some runs follow an input
// script; others have none and are driven by a component, OutcomeRaiser or Dispatcher, that the
// onReady callback puts on an object kept across scene loads. Tests check the exit code before
// they read anything else, because a run that ended badly may lack the expected lines and
// snapshots. The traffic levels are played with fixed seeds.
const std::filesystem::path kAssets = TOL_ASSETS_DIR;

/// One scripted run of a scene, with its trace read back.
struct Played : TestFixtures::RunnerRun {
  // Filled by Play() once the run is over. Story() reads this copy, so a Played that did not come
  // from Play() tells an empty story.
  std::vector<nlohmann::json> lines;

  // Returns the lines by value. Callers keep the vector in a local or read a plain value out of it
  // in the same expression; a reference into the temporary would dangle after that.
  std::vector<nlohmann::json> OfType(const std::string& type) const { return LinesOfType(type); }
  /// "scene N" and the first "level EVENT N" of each run of equal level lines, in order.
  std::vector<std::string> Story() const {
    // Lines of other types leave the entry empty and are dropped, so they do not separate two
    // equal entries. Scene 3, failed 3, failed 3, scene 3 becomes three entries: the second
    // failure folds into the first, while the reload stays because a level entry lies between. Two
    // loads of one scene with nothing told between them would fold as well, and tests that need
    // exact numbers therefore count the raw lines.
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

// Runs one scene to its end and returns the result with its trace. An empty script means no input
// at all, and an unset seed or length is handed to the runner unset. The run is over when this
// returns, which is why callers may pass an onReady callback that captures their locals by
// reference.
Played Play(int scene, const std::string& script, std::optional<std::uint64_t> seed = std::nullopt,
            std::function<void(Engine::Runtime&)> onReady = {}, std::optional<double> seconds = std::nullopt) {
  const TestFixtures::TempFolder folder("game-script");
  TolGame::RunnerOptions options;
  options.scenes = kAssets / "scenes" / "scene_list.json";
  options.scene = scene;
  // A bare name is looked up among the shipped scripts, while an absolute path is taken as it
  // stands. The second form lets tests play scripts they have just written to a temporary folder.
  if (!script.empty())
    options.input =
        std::filesystem::path(script).is_absolute() ? std::filesystem::path(script) : kAssets / "scripts" / script;
  options.dataDir = folder.Path() / "data";
  options.seed = seed;
  options.seconds = seconds;
  TolGame::RunnerHost host;
  host.onReady = std::move(onReady);
  Played played;
  // Only the base part of the result is assigned here, so the trace must be read into the derived
  // part afterwards, on the next line. Swapping the two would leave it without the run's lines.
  static_cast<TestFixtures::RunnerRun&>(played) = TestFixtures::RunRunner(options, std::move(host));
  played.lines = played.Lines();
  return played;
}

using TestFixtures::ComponentState;
using TestFixtures::SnapshotObject;

// Calls the runner's entry point directly with the check option, with no input script and no
// snapshots. The messages go to a local stream so that a failed check prints what the runner
// complained about.
TEST(GameScripts, TheShippedAssetsPassTheCheck) {
  TolGame::RunnerOptions options;
  options.scenes = kAssets / "scenes" / "scene_list.json";
  options.check = true;
  std::ostringstream messages;
  TolGame::RunnerHost host;
  host.messages = &messages;
  EXPECT_EQ(TolGame::RunTolGame(options, std::move(host)), TolGame::kExitOk) << messages.str();
}

// Follows the level through three snapshots: the untouched desk, the drawn ticket, and the camera
// at its end pose. Each one shows a change the one before did not have, such as the penalty
// button, which is hidden at the desk and shown once the ticket is drawn.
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
  // Only x and z are compared with the marker, the two axes of the ticket's surface. Height is
  // left out, so the pen and the marker need not lie at the same level.
  const auto end = SnapshotObject(drawn, level + "TicketLineEnd")["position"];
  EXPECT_NEAR(pen[0].get<double>(), end[0].get<double>(), 0.05);
  EXPECT_NEAR(pen[2].get<double>(), end[2].get<double>(), 0.05);
  EXPECT_GT(ComponentState(SnapshotObject(drawn, level + "Damga"), "Drawing")["TotalPosition"].get<int>(), 20);

  const auto end_pose = run.Snapshot("camera-at-end-pose");
  EXPECT_EQ(SnapshotObject(end_pose, level + "Emoji")["activeSelf"], true);
  EXPECT_EQ(SnapshotObject(end_pose, level + "Ticket")["activeSelf"], false);
  // The two positions are compared exactly, without a tolerance, so the snapshot has to be taken
  // when the camera has arrived and not while it is still moving.
  EXPECT_EQ(SnapshotObject(end_pose, level + "Main Camera")["position"],
            SnapshotObject(end_pose, level + "CamEndPose")["position"]);

  // The next scene is loaded once the award page has been up for its reading time.
  const auto successes = [&] {
    // Collects the times of all level lines whatever their event; the story above has already
    // shown that they are successes. The list must be known to be non-empty before its front is
    // read.
    std::vector<double> times;
    for (const auto& line : run.OfType("level")) times.push_back(line["time"].get<double>());
    return times;
  }();
  ASSERT_FALSE(successes.empty());
  const double loaded = run.OfType("scene").back()["time"].get<double>();
  // The story folds repeated equal lines into one, so it alone could not tell one success from
  // several. This count can.
  ASSERT_EQ(successes.size(), 1u) << "the level end raises its success once";
  // The load is carried out one frame after the delay has run out. At 60 frames a second and a
  // delay of 3.5 s, a success at 0.5167 s gives a load at 4.0333 s.
  EXPECT_NEAR(loaded - successes.front(), LevelController::kNextSceneDelay + 1.0 / 60.0, 1e-3);
}

// The pen moves the way the finger moves, wherever the finger is: a first stroke a player makes
// anywhere on the screen, a third of its width in any direction, leaves the pen on the ticket.
TEST(GameScripts, PrecinctFirstStrokesInEveryDirectionKeepThePenOnTheTicket) {
  // The ticket's place and size are read from the level template, so the bounds follow the asset
  // when it is moved or resized.
  std::ifstream in(kAssets / "templates" / "precinct_level1.template.json");
  const nlohmann::json level = nlohmann::json::parse(in);
  nlohmann::json ticket;
  for (const auto& child : level["root"]["children"])
    if (child["name"] == "Ticket") ticket = child["transform"];
  // The loop leaves this null when the template has no child called Ticket. Stopping here keeps
  // the next lines from indexing into nothing.
  ASSERT_FALSE(ticket.is_null());
  // The scale is taken as the full width and depth, so half of it is the largest distance from the
  // centre that still lies on the ticket.
  const double halfWidth = ticket["scale"][0].get<double>() / 2, halfDepth = ticket["scale"][2].get<double>() / 2;
  const double centreX = ticket["position"][0].get<double>(), centreZ = ticket["position"][2].get<double>();
  // A third of the screen's width is 360 pixels, which makes the width 1080 and x 540 its middle.
  // The diagonal uses 260 on both axes, a length of about 368, to stay close to the straight
  // strokes.
  const struct {
    const char* name;
    int dx, dy;  // screen pixels
  } strokes[] = {{"right", 360, 0}, {"left", -360, 0}, {"up", 0, 360}, {"down", 0, -360}, {"up-right", 260, 260}};
  const TestFixtures::TempFolder scripts("stroke-scripts");
  for (const auto& stroke : strokes) {
    SCOPED_TRACE(stroke.name);
    // The drag starts at 0.5 s and takes 0.4 s, so it is over at 0.9 s. The snapshot at 1.2 s
    // therefore shows the pen at rest, and the quit at 1.3 s comes after it. For "up" the finger
    // goes from (540, 1170) to (540, 1530).
    const nlohmann::json steps = {
        {{"at", 0.5}, {"drag", {{"from", {540, 1170}}, {"to", {540 + stroke.dx, 1170 + stroke.dy}}, {"seconds", 0.4}}}},
        {{"at", 1.2}, {"snapshot", "stroke"}},
        {{"at", 1.3}, {"quit", true}}};
    const std::filesystem::path file = scripts.Path() / (std::string("stroke-") + stroke.name + ".input.json");
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // script is complete on disk before Play() hands it to the runner.
    std::ofstream(file) << nlohmann::json{{"steps", steps}}.dump();
    const Played run = Play(0, file.string());
    ASSERT_EQ(run.exitCode, 0) << run.messages;
    const auto pen = SnapshotObject(run.Snapshot("stroke"), "PrecinctLevel1/Damga")["position"];
    EXPECT_LT(std::abs(pen[0].get<double>() - centreX), halfWidth) << pen;
    EXPECT_LT(std::abs(pen[2].get<double>() - centreZ), halfDepth) << pen;
    // A pen that never moved would also lie on the ticket and pass the two bounds above. Asking
    // for more than five trail points shows that the stroke really drew.
    EXPECT_GT(ComponentState(SnapshotObject(run.Snapshot("stroke"), "PrecinctLevel1/Damga"), "Drawing")["TotalPosition"]
                  .get<int>(),
              5)
        << "the stroke drew";
  }
}

// Counts every level line of the trace, repeats included, where Story() folds them. Tests use the
// two together: the story for the order, this number to show that an outcome was raised once.
int LevelLines(const Played& run) { return static_cast<int>(run.OfType("level").size()); }

// Won only after two stages: the car has to throw the engineer, then the stamp has to be dragged
// onto the ticket. The snapshots are read in that order, and the story shows that the crash by
// itself did not end the level.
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
  // The distance between the two parts is measured in x and y only and must stay at 0.35 within
  // 0.02. A broken joint would let the parts drift apart while the pelvis alone still passed the
  // check above.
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

// Takes the long way through the level: stop the vehicle, choose to punish, enter a wrong number,
// then the right one, and send the ticket off. The wrong entry belongs to the winning script, so
// the story also shows that a mistake on the keypad does not lose the level.
TEST(GameScripts, CheckpointIsWonByPunishingTypingTheCardNumberAndWritingTheTicket) {
  const Played run = Play(2, "checkpoint-punish.input.json");
  ASSERT_EQ(run.exitCode, 0) << run.messages;
  EXPECT_EQ(run.Story(), (std::vector<std::string>{"scene 2", "level success 2", "scene 3"}));

  const auto stopped = run.Snapshot("at-the-control-point");
  EXPECT_EQ(ComponentState(SnapshotObject(stopped, "Vehicle"), "VehicleMovement")["move"], false);
  EXPECT_EQ(SnapshotObject(run.Snapshot("driving"), "HudCanvas/StopHint")["activeSelf"], true) << "asks for the choice";
  const auto card = run.Snapshot("id-card");
  EXPECT_EQ(SnapshotObject(card, "HudCanvas/StopHint")["activeSelf"], false) << "gone once chosen";
  const std::string number = ComponentState(SnapshotObject(card, "HudCanvas/IdCard/CardNumber"), "Text")["text"];
  EXPECT_EQ(number.size(), 6u);
  // Zeros typed, one taken off with the delete key and typed again: six zeros are wrong (a card
  // has none), stay shown in the wrong-entry colour, then clear.
  EXPECT_EQ(
      ComponentState(SnapshotObject(run.Snapshot("zeros-typed"), "HudCanvas/Calculator/DisplayBack/KeypadDisplay"),
                     "Text")["text"],
      "00000");
  const auto wrong = run.Snapshot("wrong-entry");
  EXPECT_EQ(ComponentState(SnapshotObject(wrong, "HudCanvas/Calculator/DisplayBack/KeypadDisplay"), "Text")["text"],
            "000000");
  EXPECT_EQ(ComponentState(SnapshotObject(wrong, "Hud"), "UIController")["wrongEntryShown"], true);
  const auto ticket = run.Snapshot("ticket-shown");
  EXPECT_EQ(SnapshotObject(ticket, "HudCanvas/PunishTicket")["activeSelf"], true);
  EXPECT_EQ(ComponentState(SnapshotObject(ticket, "HudCanvas/IdCard/CardNumber"), "Text")["text"], "2");
  const auto flying = run.Snapshot("flying-to-the-end-pose");
  EXPECT_EQ(SnapshotObject(flying, "HudCanvas/PunishTicket")["activeSelf"], false);
}

// The script also clicks where the punish button was after the choice has been made. The unmoved
// camera shows that the click had no effect, and the state of both buttons shows why: they neither
// block raycasts nor count as interactable.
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
  EXPECT_EQ(ComponentState(SnapshotObject(failed, "Canvas/FiredGazette"), "CanvasGroup")["alpha"], 0.0)
      << "the level's own page is the one page shown";
  const auto replayed = run.Snapshot("replayed");
  EXPECT_EQ(ComponentState(SnapshotObject(replayed, "Vehicle"), "VehicleMovement")["move"], true);
}

/// The shipped script `name` cut before its replay click, with a quit at `quitAt`: what follows a
/// failure when the player waits. Written into `folder`.
std::filesystem::path WithoutReplay(const std::filesystem::path& folder, const std::string& name, double quitAt) {
  // Needs `name` to be a bare file name, since it is used both to find the shipped script and to
  // build the name of the new file.
  std::ifstream in(kAssets / "scripts" / name);
  nlohmann::json script = nlohmann::json::parse(in);
  nlohmann::json kept = nlohmann::json::array();
  // Copying stops at the first click on the replay button, so whatever the script does after the
  // replay is dropped too. Earlier quit steps are skipped, which leaves the one added below as the
  // only quit.
  for (const auto& step : script["steps"]) {
    if (step.contains("click") && step["click"] == "ReplayButton") break;
    if (!step.contains("quit")) kept.push_back(step);
  }
  kept.push_back({{"at", quitAt}, {"quit", true}});
  const std::filesystem::path file = folder / ("waiting-" + name);
  std::ofstream(file) << nlohmann::json{{"steps", kept}}.dump();
  return file;
}

// A lost traffic level stays lost while the player looks at it: the bulldozer that hit a walker
// or the queue after a crash may still drive on, but no success follows and no scene loads.
TEST(GameScripts, ALostTrafficLevelStaysLostWhileThePlayerWaits) {
  const struct {
    int scene;
    const char* script;
  } cases[] = {{4, "building-site-hit.input.json"}, {3, "junction-crash.input.json"}};
  const TestFixtures::TempFolder scripts("waiting-scripts");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // Seed 1 is also the seed with which the uncut scripts are played in their own tests, so the
    // failure comes about in the same way here. The player then waits until 25 s.
    const Played run = Play(c.scene, WithoutReplay(scripts.Path(), c.script, 25.0).string(), 1);
    ASSERT_EQ(run.exitCode, 0) << run.messages;
    const auto levels = run.OfType("level");
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0]["event"], "failed");
    // The single scene line is the load that started the run; a second one would mean that the
    // lost level had moved on.
    EXPECT_EQ(run.OfType("scene").size(), 1u);
  }
}

// ---- the first outcome of a level is final, in every scene --------------------------------

/// Raises the registered presenter's events at set times of scaled game time (seconds since the
/// scene started), as level components would; lives on a persistent object.
class OutcomeRaiser : public Engine::Component {
 public:
  // `at` counts in seconds from the start of the scene. A negative value marks a raise that has
  // been made.
  struct Raise {
    double at;
    bool success;
  };
  std::vector<Raise> raises;

  // Makes every raise that is due, in list order, so several can fall into one frame. The clock
  // restarts when the active scene's index changes, but used raises stay used. A reload of the
  // same scene keeps the index and so does not restart the clock.
  void Update() override {
    Engine::Runtime& runtime = GetRuntime();
    if (runtime.ActiveSceneIndex() != scene_) {
      scene_ = runtime.ActiveSceneIndex();
      startedAt_ = runtime.Time().time;
    }
    for (Raise& raise : raises) {
      // The small tolerance absorbs rounding in the summed frame times. Without it a raise set for
      // 1.0 s could slip by a frame when the elapsed time comes out a hair below 1.
      if (raise.at < 0 || runtime.Time().time - startedAt_ + 1e-9 < raise.at) continue;
      // The presenter is looked up at each raise because a scene load replaces it. Without a
      // presenter nothing is raised, yet the entry still counts as used.
      if (LevelController* presenter = LevelController::Instance())
        (raise.success ? presenter->LevelSuccess : presenter->LevelFailed).Invoke();
      raise.at = -1;  // once
    }
  }

 private:
  int scene_ = -1;
  double startedAt_ = 0;
};

struct FinalOutcomeCase {
  int scene;
  bool successFirst;
};

// GoogleTest finds this overload by the argument's type and uses it to print the parameter, so a
// failing case is reported as a scene and an order.
void PrintTo(const FinalOutcomeCase& c, std::ostream* os) {
  *os << "scene " << c.scene << (c.successFirst ? " success first" : " failure first");
}

class FirstOutcomeIsFinal : public ::testing::TestWithParam<FinalOutcomeCase> {};

// The level's own components raise nothing in the first seconds without input; the raiser raises
// the first outcome at 1 s, the other one at 1.5 s and the first again every frame from 2 s to 3 s.
TEST_P(FirstOutcomeIsFinal, LaterRaisesOfEitherEventAreIgnored) {
  const FinalOutcomeCase& c = GetParam();
  const Played run = Play(
      c.scene, "", 1,
      [&](Engine::Runtime& runtime) {
        Engine::GameObject& holder = runtime.CreateObject("OutcomeRaiser");
        runtime.DontDestroyOnLoad(holder);
        auto& raiser = holder.AddComponent<OutcomeRaiser>();
        // With the first outcome at 1 s, a won level loads its next scene at about 1 + 3.5 + 1/60
        // = 4.52 s. The last raise is made before 3 s, so none is left over for the new scene, and
        // the run of 6 s still includes the load.
        raiser.raises = {{1.0, c.successFirst}, {1.5, !c.successFirst}};
        for (double at = 2.0; at < 3.0; at += 1.0 / 60.0) raiser.raises.push_back({at, c.successFirst});
      },
      6.0);
  ASSERT_EQ(run.exitCode, 0) << run.messages;
  const auto levels = run.OfType("level");
  ASSERT_EQ(levels.size(), 1u) << "one raise decides the level; every later one is ignored";
  EXPECT_EQ(levels[0]["event"], c.successFirst ? "success" : "failed");
  EXPECT_EQ(levels[0]["scene"], c.scene);
  const auto scenes = run.OfType("scene");
  if (c.successFirst) {
    ASSERT_EQ(scenes.size(), 2u);
    // Scenes 0 to 2 lead to the one after them, while 3 and 4 both lead back to 0. A win in scene
    // 2 loads 3, but a win in scene 3 does not go on to 4.
    EXPECT_EQ(scenes[1]["number"], c.scene < 3 ? c.scene + 1 : 0);
    EXPECT_NEAR(scenes[1]["time"].get<double>() - levels[0]["time"].get<double>(),
                LevelController::kNextSceneDelay + 1.0 / 60.0, 1e-3);
  } else {
    EXPECT_EQ(scenes.size(), 1u) << "a lost level loads no next scene";
  }
}

// Builds ten cases, each of the five scenes with either outcome first. A new scene has to be added
// to the bound here to be covered.
INSTANTIATE_TEST_SUITE_P(EveryScene, FirstOutcomeIsFinal, ::testing::ValuesIn([] {
                           std::vector<FinalOutcomeCase> cases;
                           for (int scene = 0; scene < 5; ++scene)
                             for (bool successFirst : {true, false}) cases.push_back({scene, successFirst});
                           return cases;
                         }()));

// ---- the traffic scenes ----------------------------------------------------------------------

/// Whether any object of the snapshot whose path starts with `prefix` is active in the hierarchy.
bool AnyActive(const nlohmann::json& snapshot, const std::string& prefix) {
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The prefix need not end at a path separator, and the result is also false when no path
  // begins with it.
  for (const auto& object : snapshot["objects"])
    if (object["path"].get<std::string>().rfind(prefix, 0) == 0 && object["activeInHierarchy"] == true) return true;
  return false;
}

// Reads the component's own enabled flag, not whether its object is active. A missing component
// fails the test by itself, so an expectation of false cannot pass merely because the component is
// not there.
bool Enabled(const nlohmann::json& object, const std::string& type) {
  for (const auto& component : object["components"])
    if (component["type"] == type) return component["enabled"].get<bool>();
  ADD_FAILURE() << "no component " << type << " on " << object["path"];
  return false;
}

// Reads the snapshots in the order of play: the first car at the head of the queue, the moment
// after it is sent, the cross traffic's green, and the end. The arrow marks the current car, so it
// has to pass from the first car to the second, and the button must refuse clicks until that one
// has moved up.
TEST(GameScripts, JunctionIsWonBySendingEachVehicleWhileTheLaneSignalSaysGo) {
  const Played run = Play(3, "junction-win.input.json", 1);
  ASSERT_EQ(run.exitCode, 0) << run.messages;
  EXPECT_EQ(run.Story(), (std::vector<std::string>{"scene 3", "level success 3", "scene 0"}));
  EXPECT_EQ(LevelLines(run), 1);

  const auto head = run.Snapshot("queue-at-the-head");
  EXPECT_EQ(SnapshotObject(head, "SteeredQueue/SteeredCar1/Arrow")["activeSelf"], true);
  EXPECT_EQ(SnapshotObject(head, "SteeredQueue/SteeredCar2/Arrow")["activeSelf"], false);
  EXPECT_EQ(ComponentState(SnapshotObject(head, "HudCanvas/MoveForwardButton"), "Button")["interactable"], true);
  EXPECT_EQ(ComponentState(SnapshotObject(head, "WestLight"), "TrafficLightsController")["red"], true);
  // The walkers cross the east-west road first: the player's lane waits for them.
  EXPECT_EQ(ComponentState(SnapshotObject(head, "WestCrossing"), "PedestrianPoolController")["green"], true);
  EXPECT_EQ(ComponentState(SnapshotObject(head, "HudCanvas/LaneSignal/LaneSignalLabel"), "Text")["text"], "WAIT");

  const auto sent = run.Snapshot("first-sent");
  EXPECT_EQ(ComponentState(SnapshotObject(sent, "SteeredQueue/SteeredCar1"),
                           "PlayerControlledVehicleMovement")["moveForward"],
            true);
  EXPECT_EQ(SnapshotObject(sent, "SteeredQueue/SteeredCar1/Arrow")["activeSelf"], false) << "hidden once it drives";
  EXPECT_EQ(SnapshotObject(sent, "SteeredQueue/SteeredCar2/Arrow")["activeSelf"], true) << "the next one is current";
  EXPECT_EQ(ComponentState(SnapshotObject(sent, "HudCanvas/MoveForwardButton"), "Button")["interactable"], false)
      << "it creeps";

  // On the cross traffic's green the released cars drive through and the player's lane waits.
  const auto green = run.Snapshot("cross-traffic-on-green");
  EXPECT_EQ(ComponentState(SnapshotObject(green, "WestLight"), "TrafficLightsController")["green"], true);
  EXPECT_TRUE(Enabled(SnapshotObject(green, "WestCar1"), "SelfControlVehicleMovement")) << "released and driving";
  EXPECT_EQ(ComponentState(SnapshotObject(green, "LaneSignalLogic"), "PlayerLaneSignal")["go"], false);
  EXPECT_EQ(ComponentState(SnapshotObject(green, "HudCanvas/LaneSignal/LaneSignalLabel"), "Text")["text"], "WAIT");

  // Cars pass the stop zone: the bystanders stopped in surprise.
  const auto running = run.Snapshot("traffic-running");
  EXPECT_EQ(ComponentState(SnapshotObject(running, "Bystander1"), "Animator")["state"], "Surprise");
  EXPECT_EQ(SnapshotObject(running, "Bystander1/Exclaim")["activeSelf"], true);

  const auto done = run.Snapshot("all-sent");
  // A steered car is inactive once it has got through, so three inactive cars mean that all were
  // sent. The crash emojis of the cross traffic show that none of them was hit on the way.
  for (const char* car : {"SteeredCar1", "SteeredCar2", "SteeredCar3"})
    EXPECT_EQ(SnapshotObject(done, std::string("SteeredQueue/") + car)["activeSelf"], false) << car;
  EXPECT_EQ(SnapshotObject(done, "HudCanvas/TurnLeftButton")["activeSelf"], false);
  for (const char* car : {"WestCar1", "WestCar2", "WestCar3", "EastCar1", "EastCar2", "EastCar3"})
    EXPECT_FALSE(AnyActive(done, std::string(car) + "/CrashEmoji")) << car;
}

// The opposite of the win: the car is sent while the lane signal does not show go. Both cars of
// the crash show their emoji, the other car stops driving by itself and the three steering buttons
// vanish. The replay must bring all of this back to its starting state.
TEST(GameScripts, JunctionCarSentOnTheCrossTrafficsGreenCrashesAndTheReplayRebuildsTheJunction) {
  const Played run = Play(3, "junction-crash.input.json", 1);
  ASSERT_EQ(run.exitCode, 0) << run.messages;
  EXPECT_EQ(run.Story(), (std::vector<std::string>{"scene 3", "level failed 3", "scene 3"}));
  EXPECT_EQ(LevelLines(run), 1);
  EXPECT_EQ(ComponentState(SnapshotObject(run.Snapshot("wait-shown"), "LaneSignalLogic"), "PlayerLaneSignal")["go"],
            false);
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

// Two correct sends must not protect the third. The first two cars are already inactive at the
// crash, which shows that the failure belongs to the last car alone.
TEST(GameScripts, JunctionLastCarSentOnTheWrongLightCrashesAfterTwoGoodSends) {
  const Played run = Play(3, "junction-late-crash.input.json", 1);
  ASSERT_EQ(run.exitCode, 0) << run.messages;
  EXPECT_EQ(run.Story(), (std::vector<std::string>{"scene 3", "level failed 3", "scene 3"}));
  EXPECT_EQ(LevelLines(run), 1);
  EXPECT_EQ(ComponentState(SnapshotObject(run.Snapshot("wait-shown"), "LaneSignalLogic"), "PlayerLaneSignal")["go"],
            false);
  const auto crashed = run.Snapshot("crashed");
  EXPECT_EQ(SnapshotObject(crashed, "SteeredQueue/SteeredCar3/CrashEmoji")["activeSelf"], true);
  EXPECT_EQ(SnapshotObject(crashed, "SteeredQueue/SteeredCar1")["activeSelf"], false) << "the first two got through";
  EXPECT_EQ(SnapshotObject(crashed, "SteeredQueue/SteeredCar2")["activeSelf"], false);
}

TEST(GameScripts, BuildingSiteIsWonBySendingTheBulldozerOnGoLateInTheLevel) {
  const Played run = Play(4, "building-site-win.input.json", 1);
  ASSERT_EQ(run.exitCode, 0) << run.messages;
  EXPECT_EQ(run.Story(), (std::vector<std::string>{"scene 4", "level success 4", "scene 0"}));
  const auto blinking = run.Snapshot("hint-blinking");
  EXPECT_EQ(SnapshotObject(blinking, "HudCanvas/BulldozerHint")["activeSelf"], true);
  const double alpha =
      ComponentState(SnapshotObject(blinking, "HudCanvas/BulldozerHint"), "CanvasGroup")["alpha"].get<double>();
  // An alpha strictly between 0 and 1 catches the hint in the middle of a blink. A hint that was
  // simply on or off would fail one of the two bounds.
  EXPECT_GT(alpha, 0.0);
  EXPECT_LT(alpha, 1.0);
  const auto crossing = run.Snapshot("walker-crossing");
  EXPECT_EQ(ComponentState(SnapshotObject(crossing, "LaneSignalLogic"), "PlayerLaneSignal")["go"], false);
  EXPECT_EQ(ComponentState(SnapshotObject(run.Snapshot("go-shown"), "LaneSignalLogic"), "PlayerLaneSignal")["go"],
            true);
  const auto past = run.Snapshot("bulldozer-past-the-crossing");
  EXPECT_GT(SnapshotObject(past, "BulldozerQueue/Bulldozer")["position"][2].get<double>(), 2.0);
  // The walkers keep coming: one crosses again after the bulldozer has passed.
  EXPECT_EQ(ComponentState(SnapshotObject(past, "SiteCrossing/SiteWalker1"), "Animator")["state"], "Walk");
}

TEST(GameScripts, BuildingSiteBulldozerSentIntoTheWalkersLateInTheLevelHitsOneAndTheHintCloses) {
  const Played run = Play(4, "building-site-hit.input.json", 1);
  ASSERT_EQ(run.exitCode, 0) << run.messages;
  EXPECT_EQ(run.Story(), (std::vector<std::string>{"scene 4", "level failed 4", "scene 4"}));
  EXPECT_EQ(LevelLines(run), 1) << "only the walker's accident loses the level";
  EXPECT_EQ(ComponentState(SnapshotObject(run.Snapshot("wait-shown"), "LaneSignalLogic"), "PlayerLaneSignal")["go"],
            false);
  const auto hit = run.Snapshot("walker-hit");
  // The accident disables both the walker that was hit and the pool that controls the crossing,
  // while the bulldozer's object stays active.
  EXPECT_FALSE(Enabled(SnapshotObject(hit, "SiteCrossing/SiteWalker1"), "PedestrianMovement"));
  EXPECT_FALSE(Enabled(SnapshotObject(hit, "SiteCrossing"), "PedestrianPoolController"));
  EXPECT_TRUE(AnyActive(hit, "HitEmoji"));
  EXPECT_EQ(SnapshotObject(hit, "HudCanvas/BulldozerHint")["activeSelf"], false) << "closed by the failure";
  EXPECT_EQ(SnapshotObject(hit, "BulldozerQueue/Bulldozer")["activeSelf"], true);
  const auto replayed = run.Snapshot("replayed");
  EXPECT_EQ(SnapshotObject(replayed, "HudCanvas/BulldozerHint")["activeSelf"], true);
}

// ---- timing decides the traffic levels, all through them ------------------------------------

/// Plays the player of a traffic level: from `after` seconds of its scene on, it sends the current
/// vehicle (the move-forward button's click) in the first frame in which the level is ready for
/// it (the button takes clicks) and the moment is the one asked for: the lane signal shows GO, or
/// the cross traffic (junction) or the walkers (building site) have had green for a moment.
class Dispatcher : public Engine::Component {
 public:
  enum class When { OnGo, IntoTheGreen };
  // `after` is the earliest moment, not the exact one: the vehicle goes in the first suitable
  // frame from then on.
  struct Send {
    double after;
    When when;
  };
  // Holds one entry for each vehicle to send, in order. An entry is considered only when the one
  // before it has been carried out.
  std::vector<Send> sends;

  // Sends at most one vehicle a frame. If the time, the button or the moment is not right, it
  // returns without advancing and tries the same entry again in the next frame. Three entries of
  // {0, OnGo} thus go out one by one, each waiting for the button to take clicks again and for the
  // signal to show go.
  void Update() override {
    Engine::Runtime& runtime = GetRuntime();
    if (runtime.ActiveSceneIndex() != scene_) {
      scene_ = runtime.ActiveSceneIndex();
      startedAt_ = runtime.Time().time;
      next_ = 0;
    }
    // The index is tested first, which keeps the access to the list in range once all entries are
    // used.
    if (next_ >= sends.size() || runtime.Time().time - startedAt_ < sends[next_].after) return;
    // Looked up anew in each frame and never kept, since a scene load destroys the button and a
    // stored pointer would dangle.
    Engine::GameObject* buttonObject = runtime.Find("MoveForwardButton");
    Engine::Button* button = buttonObject ? buttonObject->GetComponent<Engine::Button>() : nullptr;
    // The click is invoked directly on the button and not through the pointer, so the test for
    // interactable has to be made here. Without it the dispatcher could send a vehicle at a time
    // when a player could not.
    if (button == nullptr || !button->interactable) return;
    if (!Moment(runtime, sends[next_].when)) return;
    button->onClick.Invoke();
    ++next_;
  }

 private:
  // Tells whether this frame is the moment asked for. The scene is recognised by the object found:
  // WestLight belongs to the junction, SiteCrossing to the building site. Green must have lasted
  // 0.5 s or 0.25 s respectively, so that vehicles or walkers are already on their way; a junction
  // green of 0.4 s is still too early. If the objects are missing the answer is false and nothing
  // is sent.
  static bool Moment(Engine::Runtime& runtime, When when) {
    if (when == When::OnGo) {
      Engine::GameObject* logic = runtime.Find("LaneSignalLogic");
      auto* signal = logic ? logic->GetComponent<Traffic::PlayerLaneSignal>() : nullptr;
      return signal != nullptr && signal->Go();
    }
    if (Engine::GameObject* light = runtime.Find("WestLight"))
      if (auto* lights = light->GetComponent<Traffic::TrafficLights::TrafficLightsController>())
        return lights->greenLightsOn && lights->greenLightsTime >= 0.5f;
    if (Engine::GameObject* crossing = runtime.Find("SiteCrossing"))
      if (auto* pool = crossing->GetComponent<Pedestrians::PedestrianPoolController>())
        return pool->greenLightsOn && pool->greenLightsTime >= 0.25f;
    return false;
  }

  // No scene has this index, so the first update always sets the start time.
  int scene_ = -1;
  double startedAt_ = 0;
  std::size_t next_ = 0;
};

struct TimingCase {
  // Also becomes the name of the generated test, so it must be unique and consist of letters,
  // digits and underscores only.
  const char* name;
  int scene;
  std::vector<Dispatcher::Send> sends;
  // Compared with the event of the trace line, so it has to be spelled as there: "success" or
  // "failed".
  const char* outcome;
  double seconds;  // how long to play
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class TrafficTiming : public ::testing::TestWithParam<TimingCase> {};

// Every case with several seeds: the cross traffic's gaps and the walkers' red phases are drawn
// from the seeded random source, and the signal is right whatever they are.
TEST_P(TrafficTiming, GoodTimingWinsAndBadTimingLoses) {
  const TimingCase& c = GetParam();
  // Every seed gets a run and a dispatcher of its own. A failed ASSERT leaves the whole test body,
  // so the remaining seeds are then not played; the trace message names the one that failed.
  for (std::uint64_t seed : {1u, 2u, 7u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Played run = Play(
        c.scene, "", seed,
        [&](Engine::Runtime& runtime) {
          Engine::GameObject& holder = runtime.CreateObject("Dispatcher");
          runtime.DontDestroyOnLoad(holder);
          holder.AddComponent<Dispatcher>().sends = c.sends;
        },
        c.seconds);
    ASSERT_EQ(run.exitCode, 0) << run.messages;
    const auto levels = run.OfType("level");
    // Exactly one level line has to appear. None would mean that the time to play was too short
    // for the outcome, or that no suitable moment came.
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0]["event"], c.outcome);
    EXPECT_EQ(levels[0]["scene"], c.scene);
  }
}

using W = Dispatcher::When;
// The junction needs three sends to be won and the building site one; a case meant to fail ends
// its list with the bad send. The playing time must leave room after the last `after` for the
// moment to come, the drive and the outcome: the late junction win sends its third car from 50 s
// on and plays for 72 s, which leaves 22 s.
INSTANTIATE_TEST_SUITE_P(
    Levels, TrafficTiming,
    ::testing::Values(
        TimingCase{"JunctionEachCarOnGo", 3, {{0, W::OnGo}, {0, W::OnGo}, {0, W::OnGo}}, "success", 45},
        TimingCase{"JunctionLateCarsOnGo", 3, {{10, W::OnGo}, {30, W::OnGo}, {50, W::OnGo}}, "success", 72},
        TimingCase{"JunctionFirstCarIntoTheGreen", 3, {{0, W::IntoTheGreen}}, "failed", 15},
        TimingCase{
            "JunctionLastCarIntoTheGreen", 3, {{0, W::OnGo}, {20, W::OnGo}, {40, W::IntoTheGreen}}, "failed", 60},
        TimingCase{"BuildingSiteOnGo", 4, {{0, W::OnGo}}, "success", 12},
        TimingCase{"BuildingSiteLateOnGo", 4, {{40, W::OnGo}}, "success", 58},
        TimingCase{"BuildingSiteIntoTheWalkers", 4, {{0, W::IntoTheGreen}}, "failed", 12},
        TimingCase{"BuildingSiteLateIntoTheWalkers", 4, {{40, W::IntoTheGreen}}, "failed", 55}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
