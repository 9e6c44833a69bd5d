// The runner in-process: scripted input reaching buttons and drag handlers, script errors with
// their step index, snapshots, device steps, limits, scene errors, and byte-identical traces.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/tolgame/runner.h"
#include "gm/core/tolmar_gm/tol_gm.h"
#include "platform/core/log.h"
#include "platform/core/runtime.h"
#include "platform/device/device.h"
#include "platform/input/camera.h"
#include "platform/input/input.h"
#include "platform/serial/component_registry.h"
#include "platform/store/preference_service.h"
#include "platform/store/preference_store.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas_group.h"
#include "platform/ui/text.h"
#include "tests/fixtures/common/temp_folder.h"
#include "tests/fixtures/runner/runner_run.h"

namespace {

/// What the probe components saw, in order.
std::vector<std::string>& Events() {
  // Built on first use and shared by every probe and test in the process. RunWith empties it
  // before each run, so after two runs in one test it holds the second run's entries only.
  static std::vector<std::string> events;
  return events;
}

// Ties an entry to the frame count at the moment of recording, as in "click@7", so a test can
// check when something happened as well as that it happened.
std::string FrameTag() { return "@" + std::to_string(Engine::Time::FrameCount()); }

}  // namespace

/// Button listener: records clicks, then changes the label, the group and the button.
class ClickProbe : public Engine::Component {
 public:
  // These three names are listed in RegisterProbeTypes. Start and Clicked use the references
  // without a check, so a scene that holds a ClickProbe has to fill all of them.
  Engine::Ref<Engine::Button> button;
  Engine::Ref<Engine::Text> label;
  Engine::Ref<Engine::CanvasGroup> group;

  void Start() override { button->onClick.Add(this, &ClickProbe::Clicked); }
  // Each change here shows up in a different component of a later snapshot: the text, the group's
  // alpha and the button's flag. SnapshotShowsLabelTextOpacityAndButtonState expects exactly these
  // values, so the two change together.
  void Clicked() {
    Events().push_back("click" + FrameTag());
    label->text = "Clicked";
    // 0.25 is exact in binary floating point, so the snapshot test can compare the alpha with
    // plain equality.
    group->SetAlpha(0.25f);
    button->interactable = false;
  }
};

/// Pointer events on its UI element.
class PointerProbe : public Engine::Component {
 public:
  // The pointer entries carry no frame tag: the drag test compares their order and number, not
  // their timing.
  void OnPointerDown(const Engine::PointerEventData&) override { Events().push_back("down"); }
  void OnPointerUp(const Engine::PointerEventData&) override { Events().push_back("up"); }
  void OnBeginDrag(const Engine::PointerEventData&) override { Events().push_back("begin"); }
  void OnDrag(const Engine::PointerEventData&) override { Events().push_back("drag"); }
  void OnEndDrag(const Engine::PointerEventData&) override { Events().push_back("end"); }
  // Named apart from ClickProbe's "click" entries. The click test selects by the prefix "click",
  // which "pointer-click" does not have, so the two kinds of click never mix.
  void OnPointerClick(const Engine::PointerEventData&) override { Events().push_back("pointer-click"); }
};

/// Keys, presses with their screen position, and the application hooks.
class InputProbe : public Engine::Component {
 public:
  // Polls the input state once per update, the key before the pointer, so a key and a press in the
  // same frame are recorded in that order.
  void Update() override {
    auto& input = Engine::Input::Current();
    if (input.KeyPressedThisFrame(Engine::KeyCode::H)) Events().push_back("key H" + FrameTag());
    if (input.PointerPressedThisFrame()) {
      const auto p = input.PointerPosition();
      // Rounds to the nearest pixel instead of cutting off, so a projected position such as
      // 199.9999 still reads 200. The world-object test rounds its expected position the same way.
      Events().push_back("press " + std::to_string(static_cast<int>(std::lround(p.x))) + "," +
                         std::to_string(static_cast<int>(std::lround(p.y))));
    }
  }
  void OnApplicationPause(bool paused) override { Events().push_back(paused ? "pause" : "resume"); }
  void OnApplicationFocus(bool focused) override { Events().push_back(focused ? "focus" : "unfocus"); }
  // Tagged with the frame because the limit test compares it with the frame in the trace's quit
  // line.
  void OnApplicationQuit() override { Events().push_back("quit" + FrameTag()); }
};

/// The probes, registered beside the game's types for every in-process run.
void RegisterProbeTypes(Engine::TypeRegistry& registry) {
  // ClickProbe lists the members a scene can set; the other two probes have none. A member added
  // to a probe for a scene to fill belongs in this list too.
  TOL_REGISTER_COMPONENT(registry, ClickProbe, button, label, group);
  TOL_REGISTER_COMPONENT(registry, PointerProbe);
  TOL_REGISTER_COMPONENT(registry, InputProbe);
}

namespace {

const std::filesystem::path kProbeScenes = std::filesystem::path(TOL_FIXTURES_DIR) / "runner/scenes/scene_list.json";

/// A folder of its own per run, removed afterwards.
using TempDir = TestFixtures::TempFolder;

using RunResult = TestFixtures::RunnerRun;

/// Runs the runner in-process with `script` (no script when empty).
RunResult RunWith(const std::string& script, TolGame::RunnerOptions options = {},
                  std::function<void(Engine::Runtime&)> onReady = {}) {
  // Clearing at the start rather than the end leaves the entries readable after the run returns.
  Events().clear();
  TempDir dir;
  // Scenes still equal to a default-constructed RunnerOptions count as "not chosen" and become the
  // probe scenes. A test that wants another list sets its path before the call, as the demo test
  // does.
  if (options.scenes == TolGame::RunnerOptions{}.scenes) options.scenes = kProbeScenes;
  if (!script.empty()) {
    options.input = dir.Path() / "script.input.json";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the runner opens the file.
    std::ofstream(options.input) << script;
  }
  // Replaces whatever the caller put there: each run starts on a new data folder and finds no
  // preferences from an earlier one. The options are a copy, so a test can pass the same struct
  // several times.
  options.dataDir = dir.Path() / "data";
  TolGame::RunnerHost host;
  host.onReady = std::move(onReady);
  host.extraTypes = {&RegisterProbeTypes};
  return TestFixtures::RunRunner(options, std::move(host));
}

using TestFixtures::ComponentState;
using TestFixtures::SnapshotObject;

TEST(Runner, ScriptedClickReachesTheButtonListenerOnRelease) {
  // Both spellings of a click: the click action (press, release next frame) and explicit steps.
  struct Case {
    const char* script;
    std::vector<std::string> events;
  };
  // A step takes effect in the first frame whose time reaches it. At 60 frames per second 0.1 s is
  // frame 6, and the click action releases one frame later, hence click@7; the explicit release at
  // 0.2 s is frame 12. Releasing at (205, 197) is about 5.8 pixels from the press and still
  // clicks, while 12 pixels away does not.
  const Case cases[] = {
      {R"({"steps":[{"at":0.1,"click":"Go"}]})", {"press 200,200", "click@7"}},
      {R"({"steps":[{"at":0.1,"pointer":"down","on":"Go"},{"at":0.2,"pointer":"up","x":205,"y":197}]})",
       {"press 200,200", "click@12"}},
      // Released beyond the drag threshold: a drag, not a click.
      {R"({"steps":[{"at":0.1,"pointer":"down","on":"Go"},{"at":0.2,"pointer":"up","x":212,"y":200}]})",
       {"press 200,200"}},
  };
  for (const auto& c : cases) {
    TolGame::RunnerOptions options;
    // Set explicitly because the frame numbers in the table follow from it.
    options.dt = 1.0 / 60.0;
    RunResult run = RunWith(c.script, options);
    ASSERT_EQ(run.exitCode, 0) << run.messages;
    std::vector<std::string> seen;
    // rfind with position 0 is a prefix test. It keeps the click and press entries whatever their
    // suffix and drops the rest, such as the final quit.
    for (const auto& e : Events())
      if (e.rfind("click", 0) == 0 || e.rfind("press", 0) == 0) seen.push_back(e);
    EXPECT_EQ(seen, c.events) << c.script;
  }
}

TEST(Runner, DragScriptGivesBeginDragEachMoveAndEndWithoutClick) {
  TolGame::RunnerOptions options;
  // 0.5 s at 0.05 s gives ten moves of 200 / 10 = 20 pixels each. The first one alone is longer
  // than the 12 pixels that already count as a drag in the click test.
  options.dt = 0.05;
  // Handle at (800, 400); 0.5 s at 0.05 s per frame: press, ten moves, release with the last.
  RunResult run = RunWith(R"({"steps":[{"at":0.1,"drag":{"from":"Handle","to":[800,600],"seconds":0.5}}]})", options);
  ASSERT_EQ(run.exitCode, 0) << run.messages;
  std::vector<std::string> expected = {"down", "begin"};
  // Ten moves show up as one "begin" and nine "drag" entries, and the release reports "up" before
  // "end". A change to dt or to the script's seconds changes this count.
  for (int i = 0; i < 9; ++i) expected.push_back("drag");
  expected.insert(expected.end(), {"up", "end"});
  std::vector<std::string> pointer;
  // Picks by whole names and includes "pointer-click" although none is expected: a click reported
  // after a drag would then make the lists differ instead of being filtered out unseen.
  for (const auto& e : Events())
    if (e == "down" || e == "begin" || e == "drag" || e == "up" || e == "end" || e == "pointer-click")
      pointer.push_back(e);
  EXPECT_EQ(pointer, expected);
}

TEST(Runner, ScriptErrorsNameTheStepIndexAndFailTheRun) {
  struct Case {
    const char* script;
    const char* message;
  };
  // Step indices count from 0, so the unknown "jump" in second place is step 1 and the missing
  // "Nope" in third place is step 2. In that last case the key and snapshot steps before it are
  // valid, which shows that the index is the step's place in the script and not a count of errors.
  const Case cases[] = {
      {R"({"steps":[{"at":0,"snapshot":"a"},{"at":0.1,"jump":true}]})", "step 1: unknown action \"jump\""},
      {R"({"steps":[{"at":0,"key":"H"},{"at":0.1,"snapshot":"a"},{"at":0.2,"click":"Nope"}]})",
       "step 2: no active object named \"Nope\""},
      {R"({"steps":[{"at":0.1,"drag":{"from":"Handle","to":"Nowhere","seconds":0.1}}]})",
       "step 0: no active object named \"Nowhere\""},
      {R"({"steps":[{"at":0.1,"pointer":"down","on":"Go","x":3,"y":4}]})", "step 0: pointer: give either"},
      {R"({"steps":[{"at":0.1,"app":"sleep"}]})", "step 0: app: expected"},
      {R"({"steps":[{"at":0.1,"network":"5g"}]})", "step 0: network: expected"},
      {R"({"steps":[{"at":0.1,"key":"F1"}]})", "step 0: key: unknown key \"F1\""},
      {R"({"steps":[{"snapshot":"a"}]})", "step 0: missing \"at\""},
      {R"({"steps":[{"at":0.1,"snapshot":"a","quit":true}]})", "step 0: more than one action"},
      {R"({"steps":[{"at":0.1,"quit":false}]})", "step 0: quit: expected true"},
      {R"({"steps":[{"at":0.1,"gm":{"refund":"r"}}]})", "step 0: gm: unknown member \"refund\""},
      {R"({"steps":[{"at":0.1,"gm":{"payment":""}}]})", "step 0: gm/payment: empty receipt"},
      {R"({"steps":[{"at":0.1,"gm":{"levelStart":1,"levelEnd":1}}]})", "step 0: gm: give exactly one of"},
      {R"({"steps":[{"at":0.1,"gm":{"levelStart":0}}]})", "step 0: gm/level: levels start at 1"},
      {R"({"steps":[{"at":0.1,"gm":{"levelStart":1,"status":2}}]})", "step 0: gm/status: only with"},
      {R"({"steps":[{"at":0.1,"gm":{"levelEnd":1.5}}]})", "step 0: gm/level: expected a whole number"},
      {R"({"steps":[{"at":0.1,"gm":{"pushToken":""}}]})", "step 0: gm/pushToken: empty token"},
      {R"({"steps":[{"at":0.1,"gm":{"abTest":[1]}}]})", "step 0: gm/abTest: expected [id, group]"},
      {R"({"steps":[{"at":0.1,"gm":{"abTest":[1,"b"]}}]})", "step 0: gm/abTest: expected a whole number"},
      {R"({"steps":[{"at":0.1,"gm":{"performance":[5,20]}}]})", "step 0: gm/performance: expected [level,"},
      {R"({"steps":[{"at":0.1,"gm":{"pushToken":"t","abTest":[1,2]}}]})", "step 0: gm: give exactly one of"},
      {R"({"steps":[]],)", "not valid JSON"},
      {R"({"steps":[{"at":0.1,"type":{"label":"Nope","keys":"Key"}}]})", "step 0: no active object named \"Nope\""},
      {R"({"steps":[{"at":0.1,"type":{"label":"Cube","keys":"Key"}}]})", "step 0: \"Cube\" has no text label"},
      // The label reads "Ready": the first key to click is "KeyR".
      {R"({"steps":[{"at":0.1,"type":{"label":"Label","keys":"Key"}}]})", "step 0: no active object named \"KeyR\""},
      {R"({"steps":[{"at":0.1,"type":{"label":"Label"}}]})", "step 0: type: needs \"label\" and \"keys\""},
      // A touch cannot reach an element below the screen's edge, whichever way it is named.
      {R"({"steps":[{"at":0.1,"click":"Offstage"}]})",
       "step 0: \"Offstage\" is outside the screen (at 540, -300 on a 1080x2340 screen)"},
      {R"({"steps":[{"at":0.1,"drag":{"from":"Handle","to":"Offstage","seconds":0.1}}]})",
       "step 0: \"Offstage\" is outside the screen"},
  };
  for (const auto& c : cases) {
    RunResult run = RunWith(c.script);
    EXPECT_EQ(run.exitCode, TolGame::kExitFailed) << c.script;
    // Looks for the text anywhere in the messages, so a table entry may stop before the end of the
    // sentence, as "step 0: app: expected" does.
    EXPECT_NE(run.messages.find(c.message), std::string::npos) << c.script << "\n" << run.messages;
  }
  // Coordinates stay free: a press off the screen's edge is the script's own choice.
  RunResult offEdge =
      RunWith(R"({"steps":[{"at":0.1,"pointer":"down","x":-50,"y":3000},{"at":0.2,"pointer":"up","x":-50,"y":3000}]})");
  EXPECT_EQ(offEdge.exitCode, 0) << offEdge.messages;
}

TEST(Runner, SnapshotShowsLabelTextOpacityAndButtonState) {
  // The click at 0.1 s lies between the two snapshots, and the one at 0.3 s leaves time for the
  // release that follows a frame after the press. The quit step ends the run after the second
  // snapshot.
  RunResult run = RunWith(R"({"steps":[{"at":0.05,"snapshot":"before"},{"at":0.1,"click":"Go"},
                                      {"at":0.3,"snapshot":"after"},{"at":0.4,"quit":true}]})");
  ASSERT_EQ(run.exitCode, 0) << run.messages;
  auto snapshots = run.LinesOfType("snapshot");
  // An ASSERT, since the loop below indexes both snapshots.
  ASSERT_EQ(snapshots.size(), 2u);
  struct Expect {
    const char* label;
    const char* text;
    double alpha;
    bool interactable;
  };
  // The "after" row repeats what ClickProbe::Clicked writes; the "before" row is the state the
  // fixture scene starts with.
  const Expect expects[] = {{"before", "Ready", 1.0, true}, {"after", "Clicked", 0.25, false}};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& snapshot = snapshots[i];
    EXPECT_EQ(snapshot["label"], expects[i].label);
    EXPECT_EQ(snapshot["scene"], 0);
    EXPECT_EQ(ComponentState(SnapshotObject(snapshot, "Canvas/Label"), "Text")["text"], expects[i].text);
    EXPECT_EQ(ComponentState(SnapshotObject(snapshot, "Canvas/Group"), "CanvasGroup")["alpha"], expects[i].alpha);
    EXPECT_EQ(ComponentState(SnapshotObject(snapshot, "Canvas/Go"), "Button")["interactable"], expects[i].interactable);
    const auto go = SnapshotObject(snapshot, "Canvas/Go");
    // The button's position is also where the click test expects its press, "press 200,200".
    // Moving the button in the fixture scene breaks both tests.
    EXPECT_EQ(go["position"], nlohmann::json::array({200.0, 200.0, 0.0}));
    EXPECT_EQ(go["activeSelf"], true);
    EXPECT_EQ(go["activeInHierarchy"], true);
    EXPECT_EQ(SnapshotObject(snapshot, "Main Camera")["tag"], "MainCamera");
  }
}

TEST(Runner, DemoSceneClickFadesThePanelInAndMovesTheMarker) {
  TolGame::RunnerOptions options;
  options.scenes = std::filesystem::path(TOL_ASSETS_DIR) / "samples/scene_list.json";
  options.scene = 1;
  std::ifstream scriptFile(std::filesystem::path(TOL_ASSETS_DIR) / "scripts/demo.input.json");
  std::stringstream script;
  // RunWith takes the script's text, not its path, and writes it into the run's own folder, so the
  // asset is read into a string first.
  script << scriptFile.rdbuf();
  RunResult run = RunWith(script.str(), options);
  ASSERT_EQ(run.exitCode, 0) << run.messages;
  auto snapshots = run.LinesOfType("snapshot");
  ASSERT_EQ(snapshots.size(), 3u);
  const auto& before = snapshots.front();
  // Has to fall inside the fade: both bounds below are strict, so a snapshot taken at alpha 0 or 1
  // fails. Changing the fade's length or the script's times can move it out of that window.
  const auto& fading = snapshots[1];
  const auto& after = snapshots.back();
  EXPECT_EQ(ComponentState(SnapshotObject(before, "Canvas/Status"), "Text")["text"], "Press Play");
  EXPECT_EQ(ComponentState(SnapshotObject(before, "Canvas/Panel"), "CanvasGroup")["alpha"], 0.0);
  const double midAlpha = ComponentState(SnapshotObject(fading, "Canvas/Panel"), "CanvasGroup")["alpha"];
  EXPECT_GT(midAlpha, 0.0);
  EXPECT_LT(midAlpha, 1.0);
  EXPECT_EQ(ComponentState(SnapshotObject(after, "Canvas/Status"), "Text")["text"], "Clicked 1");
  EXPECT_EQ(ComponentState(SnapshotObject(after, "Canvas/Panel"), "CanvasGroup")["alpha"], 1.0);
  EXPECT_EQ(SnapshotObject(after, "Marker")["position"], nlohmann::json::array({0.0, 2.0, 0.0}));
  EXPECT_EQ(run.LinesOfType("scene").front()["name"], "demo");
}

TEST(Runner, TraceIsByteIdenticalOnTwoRuns) {
  // The steps overlap on purpose of coverage: the drag lasts from 0.2 to 0.5 s, with the key at
  // 0.3 s and the network change at 0.35 s falling inside it. The snapshot at 0.6 s then records
  // the state after all of them.
  const std::string script = R"({"steps":[
      {"at":0.1,"click":"Go"},{"at":0.2,"drag":{"from":"Handle","to":[700,900],"seconds":0.3}},
      {"at":0.3,"key":"H"},{"at":0.35,"network":"none"},{"at":0.6,"snapshot":"end"}]})";
  TolGame::RunnerOptions options;
  options.seconds = 1.0;
  const RunResult first = RunWith(script, options);
  // This run has a new data folder, so equal traces also mean that nothing in them depends on the
  // folder's path or on what the first run stored.
  const RunResult second = RunWith(script, options);
  ASSERT_EQ(first.exitCode, 0) << first.messages;
  // Without this, two traces that both lacked the snapshot could still be equal and pass.
  EXPECT_FALSE(first.LinesOfType("snapshot").empty());
  EXPECT_EQ(first.trace, second.trace);
}

TEST(Runner, DeviceAndApplicationStepsReachTheirServices) {
  std::vector<std::string> reachability;
  RunResult run = RunWith(
      R"({"steps":[{"at":0.1,"network":"none"},{"at":0.2,"network":"carrier"},{"at":0.2,"network":"carrier"},
                   {"at":0.3,"app":"pause"},{"at":0.3,"app":"focus-lost"},{"at":0.4,"app":"focus-gained"},
                   {"at":0.4,"app":"resume"},{"at":0.5,"key":"H"},{"at":0.6,"pointer":"down","on":"Cube"}]})",
      {}, [&](Engine::Runtime& runtime) {
        // Added once the runtime is ready, before any step is applied. The handler writes to a
        // local vector by reference, which works because the whole run takes place inside this
        // RunWith call.
        runtime.GetService<Engine::Device>().ReachabilityChanged.Add([&](Engine::NetworkReachability r) {
          reachability.push_back(std::string(Engine::ToString(r)) + FrameTag());
        });
      });
  ASSERT_EQ(run.exitCode, 0) << run.messages;
  // Applied between frames, before the first frame whose time reaches the step (frame 6 at 0.1 s).
  EXPECT_EQ(reachability, (std::vector<std::string>{"none@5", "carrier@11"}));
  std::vector<std::string> app;
  for (const auto& e : Events())
    if (e.rfind("press", 0) != 0) app.push_back(e);
  // Steps with the same time keep their script order, so "pause" comes before "unfocus". The key
  // is read in Update during frame 30 (0.5 s at 60 frames per second), and with no limit and no
  // quit step the run ends in the frame of the last step, 0.6 s or frame 36.
  EXPECT_EQ(app, (std::vector<std::string>{"pause", "unfocus", "focus", "resume", "key H@30", "quit@36"}));
}

TEST(Runner, PointerOnAWorldObjectPressesWhereTheMainCameraShowsIt) {
  Engine::Vector3 expected{};
  RunResult run = RunWith(R"({"steps":[{"at":0.1,"pointer":"down","on":"Cube"},{"at":0.2,"quit":true}]})", {},
                          [&](Engine::Runtime&) {});
  ASSERT_EQ(run.exitCode, 0) << run.messages;
  // The same projection, recomputed on a runtime with the fixture's camera and screen.
  {
    Engine::LogCapture quiet;
    // Created only after RunWith has returned, so the two runtimes never exist together. It holds
    // no probes, so the entries of the finished run stay as they were.
    Engine::Runtime runtime;
    runtime.GetService<Engine::Device>();
    auto& cameraObject = runtime.CreateObject("Main Camera");
    cameraObject.SetTag("MainCamera");
    // This position and the point (1, 1, 0) below repeat the fixture scene's camera and cube by
    // hand; if either moves in the scene, it has to move here as well.
    cameraObject.GetTransform().SetPosition({0, 0, -10});
    auto& camera = cameraObject.AddComponent<Engine::Camera>();
    expected = camera.WorldToScreenPoint({1, 1, 0});
  }
  const std::string press = "press " + std::to_string(static_cast<int>(std::lround(expected.x))) + "," +
                            std::to_string(static_cast<int>(std::lround(expected.y)));
  // The press has to be the very first entry, so anything a probe records earlier in the run would
  // fail this too.
  EXPECT_EQ(Events().front(), press);
}

TEST(Runner, LimitsEndTheRunWithTheQuitHookAndAQuitLine) {
  struct Case {
    std::optional<double> seconds;
    std::optional<long long> frames;
    double dt;
    long long lastFrame;
  };
  // The run ends with the first frame whose time reaches the limit: 1.0 / 0.1 is frame 10, and
  // 0.05 / 0.02 = 2.5 goes up to frame 3. Ten additions of 0.1 in double precision fall just short
  // of 1.0, so the first case would catch a limit that compared a bare running sum and played an
  // eleventh frame.
  const Case cases[] = {{1.0, std::nullopt, 0.1, 10}, {std::nullopt, 25, 0.02, 25}, {0.05, std::nullopt, 0.02, 3}};
  for (const auto& c : cases) {
    TolGame::RunnerOptions options;
    options.seconds = c.seconds;
    options.frames = c.frames;
    options.dt = c.dt;
    RunResult run = RunWith("", options);
    ASSERT_EQ(run.exitCode, 0) << run.messages;
    auto lines = run.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front()["type"], "scene");
    EXPECT_EQ(lines.back()["type"], "quit");
    EXPECT_EQ(lines.back()["frame"], c.lastFrame);
    // The trace's quit line and the probe's quit hook have to name the same frame, and the hook
    // has to be the last thing a probe sees.
    EXPECT_EQ(Events().back(), "quit@" + std::to_string(c.lastFrame));
  }
}

TEST(Runner, SceneErrorsFailTheRunAndCheckReportsThem) {
  TolGame::RunnerOptions options;
  options.scenes = std::filesystem::path(TOL_FIXTURES_DIR) / "runner/broken/scenes/scene_list.json";
  options.frames = 5;
  // The message names the scene file and then the JSON pointer of the faulty value. Playing and
  // checking have to report the same text.
  const char* problem = "scenes/broken.scene.json: /objects/0/components/0/fields/fieldOfView: expected a number";
  RunResult run = RunWith("", options);
  EXPECT_EQ(run.exitCode, TolGame::kExitFailed);
  EXPECT_NE(run.messages.find(problem), std::string::npos) << run.messages;
  // The trace of a run that fails on its scene has no quit line, which sets it apart from a run
  // that played to its end.
  EXPECT_TRUE(run.LinesOfType("quit").empty());

  options.check = true;
  RunResult check = RunWith("", options);
  EXPECT_EQ(check.exitCode, TolGame::kExitFailed);
  EXPECT_NE(check.messages.find(problem), std::string::npos) << check.messages;

  // The options carry over from above, so check is still on: the game's own scene list is checked
  // here, not played.
  options.scenes = std::filesystem::path(TOL_ASSETS_DIR) / "scenes/scene_list.json";
  RunResult good = RunWith("", options);
  EXPECT_EQ(good.exitCode, 0) << good.messages;

  options.check = false;
  // With check off again this is a normal run, and the list loads; what fails is the choice of a
  // scene number it does not hold.
  options.scene = 7;
  RunResult missing = RunWith("", options);
  EXPECT_EQ(missing.exitCode, TolGame::kExitFailed);
  EXPECT_NE(missing.messages.find("scene 7 is not in"), std::string::npos) << missing.messages;
}

TEST(RunnerOptions, ParsesTheDocumentedOptionsAndRefusesOthers) {
  const auto options =
      TolGame::ParseRunnerOptions({"--scenes",   "a.json",     "--scene",       "2",
                                   "--headless", "--realtime", "--dt",          "0.02",
                                   "--frames",   "9",          "--input",       "i.json",
                                   "--trace",    "-",          "--data-dir",    "d",
                                   "--device",   "p.json",     "--tracker-url", "https://127.0.0.1:8443",
                                   "--ca-file",  "ca.pem"});
  EXPECT_EQ(options.scenes, "a.json");
  EXPECT_EQ(options.scene, 2);
  EXPECT_TRUE(options.realtime);
  EXPECT_DOUBLE_EQ(options.dt, 0.02);
  // frames is an optional, and an empty one never equals 9, so this also shows that the option was
  // set.
  EXPECT_EQ(options.frames, 9);
  EXPECT_EQ(options.trace, "-");
  EXPECT_EQ(options.trackerUrl, "https://127.0.0.1:8443");
  EXPECT_EQ(options.caFile, "ca.pem");
  // Covers a missing value, a value that is no number, zero or negative values, an unknown option,
  // and --seconds together with --frames, which exclude each other.
  const std::vector<std::vector<std::string>> bad = {{"--scene"},        {"--scene", "x"},
                                                     {"--dt", "0"},      {"--dt", "-1"},
                                                     {"--frames", "-3"}, {"--seconds", "1", "--frames", "2"},
                                                     {"--bogus"},        {"--scene", "-1"}};
  for (const auto& args : bad) EXPECT_THROW(TolGame::ParseRunnerOptions(args), TolGame::OptionsError) << args[0];
}

TEST(RunnerOptions, EveryDocumentedOptionParsesWithItsExampleAndIsInTheHelp) {
  const std::string usage = TolGame::RunnerUsage();
  for (const auto& doc : TolGame::RunnerOptionDocs()) {
    std::vector<std::string> args{doc.name};
    // An option documented without an argument is passed alone; the others get their own example,
    // so an example that no longer parses fails here.
    if (!doc.argument.empty()) args.push_back(doc.example);
    EXPECT_NO_THROW(TolGame::ParseRunnerOptions(args)) << doc.name;
    // The spaces on both sides keep a name from being found inside a longer one: "--scene" is not
    // satisfied by the line for "--scenes".
    EXPECT_NE(usage.find("  " + doc.name + " "), std::string::npos) << doc.name;
  }
  // Written as a try block because the text of the error matters as well as its type; ADD_FAILURE
  // is reached only if nothing was thrown.
  try {
    TolGame::ParseRunnerOptions({"--bogus"});
    ADD_FAILURE() << "--bogus accepted";
  } catch (const TolGame::OptionsError& e) {
    EXPECT_NE(std::string(e.what()).find("--help"), std::string::npos) << e.what();
  }
}

// One --pref text and the seed it should give. Only the value member that belongs to kind is
// compared; the others stay at their defaults.
struct PrefCase {
  std::string text;
  TolGame::PrefSeed::Kind kind;
  std::string key;
  int intValue = 0;
  float floatValue = 0;
  std::string stringValue;
};

TEST(RunnerOptions, PrefValuesAreTypedAsTheStoreTypesThem) {
  using Kind = TolGame::PrefSeed::Kind;
  // Without a prefix a whole number becomes an int, a number with a point or an exponent a float,
  // and anything else a string, "nan" included. The key ends at the first '=', so "eq=a=b" has the
  // value "a=b". A prefix forces the kind: "string:0042" keeps its leading zeros and "float:3" is
  // not an int.
  const PrefCase cases[] = {
      {"LastLevel=2", Kind::Int, "LastLevel", 2, 0, ""},
      {"n=-7", Kind::Int, "n", -7, 0, ""},
      {"volume=0.5", Kind::Float, "volume", 0, 0.5f, ""},
      {"big=1e5", Kind::Float, "big", 0, 1e5f, ""},
      {"name=Officer K", Kind::String, "name", 0, 0, "Officer K"},
      {"empty=", Kind::String, "empty", 0, 0, ""},
      {"nan=nan", Kind::String, "nan", 0, 0, "nan"},
      {"eq=a=b", Kind::String, "eq", 0, 0, "a=b"},
      {"digits=string:0042", Kind::String, "digits", 0, 0, "0042"},
      {"whole=float:3", Kind::Float, "whole", 0, 3.0f, ""},
      {"forced=int:12", Kind::Int, "forced", 12, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The second --pref shows that the option can be repeated and that the seeds keep the order of
    // the command line.
    const auto options = TolGame::ParseRunnerOptions({"--pref", c.text, "--pref", "second=1"});
    ASSERT_EQ(options.prefs.size(), 2u);
    const TolGame::PrefSeed& seed = options.prefs[0];
    EXPECT_EQ(seed.key, c.key);
    EXPECT_EQ(seed.kind, c.kind);
    if (c.kind == Kind::Int) {
      EXPECT_EQ(seed.intValue, c.intValue);
    } else if (c.kind == Kind::Float) {
      EXPECT_FLOAT_EQ(seed.floatValue, c.floatValue);
    } else {
      EXPECT_EQ(seed.stringValue, c.stringValue);
    }
  }
  // A value that does not fit a forced kind is refused, whereas the same text without a prefix
  // would fall back to a string. An empty key and a text without '=' are refused too.
  for (const std::string bad : {"=3", "novalue", "n=int:x", "n=int:1.5", "n=float:inf", "n=int:"})
    EXPECT_THROW(TolGame::ParseRunnerOptions({"--pref", bad}), TolGame::OptionsError) << bad;
}

TEST(Runner, SeededPrefsAreStoredBeforeTheFirstFrameAndDumpedAtTheEnd) {
  // The probe reads the seeded value in its first frame; the dump holds the seeds with their
  // kinds (a later seed of a key wins) and is written before the quit line.
  TolGame::RunnerOptions options;
  options.frames = 2;
  options.dumpPrefs = true;
  for (const std::string text : {"LastLevel=1", "volume=0.25", "name=Officer K", "LastLevel=3"})
    options.prefs.push_back(TolGame::ParsePref(text));
  // -1 is also the fallback passed to GetInt, so reading 3 means both that the hook ran and that
  // the later of the two LastLevel seeds was already stored.
  int seenAtStart = -1;
  RunResult run = RunWith(
      "", options, [&](Engine::Runtime& runtime) { seenAtStart = Engine::PrefsOf(runtime).GetInt("LastLevel", -1); });
  ASSERT_EQ(run.exitCode, 0) << run.messages;
  EXPECT_EQ(seenAtStart, 3);
  const auto lines = run.Lines();
  // Guards the index below: with fewer than two lines the unsigned subtraction would wrap around.
  ASSERT_GE(lines.size(), 2u);
  const nlohmann::json& dump = lines[lines.size() - 2];
  ASSERT_EQ(dump["type"], "prefs") << run.trace;
  EXPECT_EQ(dump["values"], nlohmann::json::parse(R"({"LastLevel":3,"name":"Officer K","volume":0.25})"));
  // nlohmann::json treats 3 and 3.0 as equal, so the comparison above cannot tell the kinds apart;
  // these two checks do.
  EXPECT_TRUE(dump["values"]["volume"].is_number_float());
  EXPECT_TRUE(dump["values"]["LastLevel"].is_number_integer());
}

}  // namespace

TEST(Runner, TrackerUrlReachesTheGmLibraryAndABadOneFailsTheRun) {
  TolGame::RunnerOptions options;
  options.frames = 2;
  options.trackerUrl = "http://127.0.0.1:9443/tracker";  // not https: refused, nothing runs
  RunResult bad = RunWith("", options);
  EXPECT_EQ(bad.exitCode, TolGame::kExitFailed);
  EXPECT_NE(bad.messages.find("--tracker-url"), std::string::npos) << bad.messages;

  // The address is a setting of the run's runtime: a later run without one has the default.
  std::string seen;
  // Reads the address while the run's runtime exists, since it is a setting of that runtime, and
  // copies it out for the checks after the run.
  auto readUrl = [&seen](Engine::Runtime&) { seen = TolmarGM::TolGm::TolGmTrackerUrl(); };
  options.trackerUrl = "https://127.0.0.1:9443/tracker";
  RunResult good = RunWith("", options, readUrl);
  EXPECT_EQ(good.exitCode, 0) << good.messages;
  EXPECT_EQ(seen, options.trackerUrl);
  // Clearing the option and running again in the same process shows that the address of the
  // previous run does not linger.
  options.trackerUrl.clear();
  RunResult plain = RunWith("", options, readUrl);
  EXPECT_EQ(plain.exitCode, 0) << plain.messages;
  EXPECT_EQ(seen, TolmarGM::TolGm::DefaultTrackerUrl);
}

namespace {

TEST(Runner, AStoreThatCannotBeOpenedPlaysOnAndEndsWithTheStoreStatus) {
  // A folder where the store's file belongs: the run plays every frame, logs one error naming
  // the file and exits with the store status.
  TolGame::RunnerOptions options;
  options.frames = 30;
  RunResult run = RunWith("", options, [](Engine::Runtime& runtime) {
    // The data folder's path is made inside RunWith, so the obstacle can only be placed from this
    // hook. A directory with the database file's name makes opening the store fail.
    std::filesystem::create_directories(runtime.DataDir() / "prefs.sqlite");
  });
  EXPECT_EQ(run.exitCode, TolGame::kExitStore) << run.messages;
  std::vector<std::string> errors;
  for (const auto& line : run.LinesOfType("log"))
    if (line["kind"] == "error") errors.push_back(line["text"]);
  // One error for all 30 frames: a failed open must not be logged again on each later frame or use
  // of the store.
  ASSERT_EQ(errors.size(), 1u) << run.trace;
  EXPECT_NE(errors[0].find("prefs.sqlite\": cannot open"), std::string::npos) << errors[0];
  EXPECT_EQ(run.LinesOfType("quit").size(), 1u);
  EXPECT_NE(run.messages.find("preference store"), std::string::npos) << run.messages;
}

/// Exit status and merged output of a shell command line.
struct ProcessResult {
  // Stays -1 when the command could not be started, and is set to -1 when it did not exit
  // normally, so neither can pass for an expected status.
  int status = -1;
  std::string output;
};

ProcessResult RunProcess(const std::string& commandLine) {
  ProcessResult result;
  // Standard error is merged in because a case may look for its text in either stream. The deleter
  // closes the pipe if appending to the output throws.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((commandLine + " 2>&1").c_str(), "r"), &::pclose);
  if (!pipe) return result;
  char buffer[4096];
  // Reads until the end of the output before closing, so a child that writes more than the pipe
  // holds is not left blocked. The length is passed along because the buffer has no terminating
  // zero.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) result.output.append(buffer, n);
  // release() hands over the pipe so that the deleter does not close it a second time; the direct
  // call is needed for its return value, the wait status decoded below.
  const int raw = ::pclose(pipe.release());
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

TEST(Executables, ShippedRunnerKnowsTheGameTypesOnlyAndTheFixtureRunnerAddsTheFixtures) {
  const std::string tolgame = std::string(TOL_BINARY_DIR) + "/apps/tolgame/tolgame";
  const std::string fixtures = std::string(TOL_BINARY_DIR) + "/tests/fixtures/runner/tolgame_fixtures";
  const std::string levelList = std::string(TOL_FIXTURES_DIR) + "/level/scenes/scene_list.json";
  TempDir dir;
  // One folder serves all cases that play, so a later case finds what an earlier one stored. The
  // --check cases are run without it.
  const std::string data = " --data-dir " + (dir.Path() / "data").string();
  struct Case {
    std::string commandLine;
    int status;
    std::string expected;  // a text the output holds
  };
  // The same level list fails the check in the shipped runner and passes in the fixture runner, so
  // the difference comes from the registered types and not from the scenes. The window case
  // removes the display variables itself, which makes its result the same on a desktop and on a
  // machine without one.
  const Case cases[] = {
      // The GM library's sample scene plays with the shipped runner.
      {tolgame + " --scenes " + TOL_ASSETS_DIR + "/samples/scene_list.json --seconds 2.5 --trace -" + data, 0,
       R"("text":"W/O Key #3")"},
      // Fixture components are not in the shipped runner; the error says where types are listed.
      {tolgame + " --check --scenes " + levelList, 1,
       "unknown component type \"LevelOutcomeButtons\" (register it in its area's Register...Types function and "
       "call that from TolGame::RegisterAllTypes (apps/tolgame/type_list.cpp))"},
      {fixtures + " --check --scenes " + levelList, 0, ": ok"},
      // A window run without a display fails before its first frame and says so, rather than
      // playing unseen in SDL's offscreen driver (the display libraries' own allocations are not
      // leak-checked here).
      {"env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER ASAN_OPTIONS=detect_leaks=0 " + tolgame +
           " --window --scenes " + TOL_ASSETS_DIR + "/scenes/scene_list.json --seconds 1" + data,
       1, "tolgame: cannot open a window: no display"},
      {fixtures + " --scenes " + levelList + " --input " + TOL_FIXTURES_DIR + "/level/outcomes.input.json --trace -" +
           data,
       0, R"("type":"level","event":"success")"},
  };
  for (const auto& c : cases) {
    const ProcessResult run = RunProcess(c.commandLine);
    EXPECT_EQ(run.status, c.status) << c.commandLine << "\n" << run.output;
    // Status and text are checked separately: a run may fail with the right status for the wrong
    // reason, and the full output is printed to show which.
    EXPECT_NE(run.output.find(c.expected), std::string::npos) << c.commandLine << "\n" << run.output;
  }
}

}  // namespace
