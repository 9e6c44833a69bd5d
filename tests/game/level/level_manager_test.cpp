// The level sequencer in the fixture sequencer scenes: the level built at start from
// "LastLevel", next-level and replay operations, the frame of a level switch, the button
// fade-ins, persistence across a restart, and a missing template list.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "game/level/level_manager.h"
#include "platform/core/log.h"
#include "platform/store/preference_service.h"
#include "platform/store/preference_store.h"
#include "platform/ui/button.h"
#include "platform/ui/text.h"
#include "tests/fixtures/common/temp_folder.h"
#include "tests/game/level/level_scenes.h"
#include "tests/platform/animation/script.h"

namespace LevelTests {
namespace {

constexpr int kThreeLevels = 0;  // scene numbers in sequencer_list.json
constexpr int kOneLevel = 1;
// Levels are recognised among the root objects by these names alone, so they must match the
// templates in the scenes, and no other root object there may bear one of them. The order is that
// of the three-level scene; the one-level scene uses "Level B".
const char* const kTemplateNames[] = {"Level A", "Level B", "Level C"};

// Fetched at each use, since opening another scene destroys the sequencer and registers a new one.
LevelManager& Sequencer() {
  LevelManager* sequencer = LevelManager::Instance();
  if (sequencer == nullptr) ADD_FAILURE() << "no sequencer registered";
  return *sequencer;
}

/// A level root as the scene holds it: template name and whether it is being destroyed.
struct LevelRoot {
  std::string name;
  bool destroying;
  // Lets whole lists be compared, so an expected list fixes the names, their order and which of
  // them are on the way out.
  bool operator==(const LevelRoot&) const = default;
};

void PrintTo(const LevelRoot& root, std::ostream* os) { *os << root.name << (root.destroying ? " (destroying)" : ""); }

/// Every root object built from a level template, in creation order.
std::vector<LevelRoot> LevelRoots(const Engine::Runtime& runtime) {
  // Includes objects already marked for destruction, which stay among the roots until the frame
  // ends. That is what makes the moment of a switch visible.
  std::vector<LevelRoot> out;
  for (Engine::GameObject* root : runtime.RootObjects())
    for (const char* name : kTemplateNames)
      if (root->Name() == name) out.push_back({root->Name(), root->IsDestroying()});
  return out;
}

/// The one live level root; fails unless exactly one exists, at the origin and unrotated.
Engine::GameObject* LiveLevel(const Engine::Runtime& runtime) {
  // Objects marked for destruction are passed over. With none left the result is null, and with
  // several it is the last one found; the count check reports both, but the caller goes on and
  // must allow for null.
  Engine::GameObject* live = nullptr;
  int count = 0;
  for (Engine::GameObject* root : runtime.RootObjects())
    for (const char* name : kTemplateNames)
      if (root->Name() == name && !root->IsDestroying()) {
        live = root;
        ++count;
      }
  EXPECT_EQ(count, 1);
  if (live != nullptr) {
    EXPECT_EQ(live->GetTransform().Position(), Engine::Vector3::Zero());
    EXPECT_EQ(live->GetTransform().Rotation(), Engine::Quaternion::Identity());
    // The level has to be a root of its own, so that moving or destroying another object cannot
    // affect it.
    EXPECT_EQ(live->GetTransform().Parent(), nullptr);
  }
  return live;
}

std::string Label(const SceneRun& run) { return run.Object("LevelLabel").GetComponent<Engine::Text>()->text; }

std::optional<int> StoredLastLevel(Engine::Runtime& runtime) {
  auto& prefs = Engine::PrefsOf(runtime);
  // Asks for the key first, so that a value never written is told apart from a stored 0. Several
  // cases depend on that difference.
  if (!prefs.HasKey(LevelManager::kLastLevelKey)) return std::nullopt;
  return prefs.GetInt(LevelManager::kLastLevelKey);
}

/// What the sequencer shows and stores after an operation.
struct Shown {
  std::string level;  // template name of the live level
  // Counts from one while the stored index counts from zero: index 2 shows as "LEVEL 3".
  std::string label;
  std::optional<int> stored;
  bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& s, std::ostream* os) {
  *os << s.level << " / \"" << s.label << "\" / stored " << (s.stored ? std::to_string(*s.stored) : "absent");
}

// Takes the label and the stored value even when no live level is found; the empty name then fails
// the comparison and the failure message still shows the rest.
Shown Show(SceneRun& run) {
  Engine::GameObject* live = LiveLevel(run.runtime);
  return {live ? live->Name() : "", Label(run), StoredLastLevel(run.runtime)};
}

// ---- start: the remembered level, "LastLevel" never written ----

struct StartCase {
  // Empty leaves the key unwritten, as on a first launch.
  std::optional<int> stored;
  int scene;
  Shown expected;
};

void PrintTo(const StartCase& c, std::ostream* os) {
  *os << "stored " << (c.stored ? std::to_string(*c.stored) : "absent") << " in scene " << c.scene;
}

class SequencerStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(SequencerStart, BuildsTheStoredLevelOrTheNearestValidOne) {
  const StartCase& c = GetParam();
  SceneRun run("sequencer_list.json");
  // Written before the scene opens, because the sequencer reads the value when it starts.
  if (c.stored) Engine::PrefsOf(run.runtime).SetInt(LevelManager::kLastLevelKey, *c.stored);
  run.Open(c.scene);
  // The expected value includes what is stored, so this also proves that starting does not write
  // the key: 99 stays 99 although the level built is the one at index 2.
  EXPECT_EQ(Show(run), c.expected);
  run.runtime.StepFrames(3, kDt);
  EXPECT_EQ(Show(run), c.expected) << "nothing changes while no level ends";
}

// Values below zero give the first level and values past the end the last: -1 gives index 0, and 3
// or 99 give index 2. The smallest int is written as a subtraction because its digits without the
// sign do not fit an int. In the one-level scene a stored 5 gives index 0, hence "LEVEL 1" on the
// template named "Level B".
INSTANTIATE_TEST_SUITE_P(
    StoredValues, SequencerStart,
    ::testing::Values(StartCase{std::nullopt, kThreeLevels, {"Level A", "LEVEL 1", std::nullopt}},
                      StartCase{0, kThreeLevels, {"Level A", "LEVEL 1", 0}},
                      StartCase{1, kThreeLevels, {"Level B", "LEVEL 2", 1}},
                      StartCase{2, kThreeLevels, {"Level C", "LEVEL 3", 2}},
                      // Out of range: never an index; the stored value stays until a button writes one.
                      StartCase{-1, kThreeLevels, {"Level A", "LEVEL 1", -1}},
                      StartCase{-2147483647 - 1, kThreeLevels, {"Level A", "LEVEL 1", -2147483647 - 1}},
                      StartCase{3, kThreeLevels, {"Level C", "LEVEL 3", 3}},
                      StartCase{99, kThreeLevels, {"Level C", "LEVEL 3", 99}},
                      StartCase{std::nullopt, kOneLevel, {"Level B", "LEVEL 1", std::nullopt}},
                      StartCase{5, kOneLevel, {"Level B", "LEVEL 1", 5}}));

// ---- button operations ----

enum class Operation { Next, Replay };

struct OperationCase {
  const char* name;
  int scene;
  std::optional<int> stored;
  // Carried out in order on one sequencer, each starting from the state the one before it left.
  std::vector<std::pair<Operation, Shown>> steps;  // each operation and what it leaves
};

void PrintTo(const OperationCase& c, std::ostream* os) { *os << c.name; }

class SequencerOperations : public ::testing::TestWithParam<OperationCase> {};

// Follows each operation by one frame and compares everything the sequencer shows and stores.
// Unlike the start, an operation must write the index, also when it equals the one before.
TEST_P(SequencerOperations, RebuildAFreshLevelAndStoreItsIndex) {
  const OperationCase& c = GetParam();
  SceneRun run("sequencer_list.json");
  if (c.stored) Engine::PrefsOf(run.runtime).SetInt(LevelManager::kLastLevelKey, *c.stored);
  run.Open(c.scene);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE("operation " + std::to_string(i));
    // Holds the level about to be replaced. It is needed for Replay above all, where old and new
    // copy share a name and only the lifetime tells them apart.
    Engine::Ref<Engine::GameObject> before(LiveLevel(run.runtime));
    c.steps[i].first == Operation::Next ? Sequencer().NextLevel() : Sequencer().Replay();
    // The old level is removed at the end of this frame. Without the step `Show` would see the
    // right level, but `before` would still be alive.
    run.runtime.Step(kDt);
    EXPECT_FALSE(before.IsAlive()) << "the old copy is removed, never reused";
    EXPECT_EQ(Show(run), c.steps[i].second);
  }
}

// An index outside the list is first brought into range and then advanced: 7 becomes 2 and wraps
// to 0, -4 becomes 0 and moves on to 1. Replay stores the corrected index, so 42 turns into 2.
// With a single template the next level is index 0 again, still as a newly built copy.
INSTANTIATE_TEST_SUITE_P(
    Sequences, SequencerOperations,
    ::testing::Values(
        OperationCase{"NextThroughTheLastBackToTheFirst",
                      kThreeLevels,
                      std::nullopt,
                      {{Operation::Next, {"Level B", "LEVEL 2", 1}},
                       {Operation::Next, {"Level C", "LEVEL 3", 2}},
                       {Operation::Next, {"Level A", "LEVEL 1", 0}}}},
        OperationCase{"NextOnTheLastStoredLevel", kThreeLevels, 2, {{Operation::Next, {"Level A", "LEVEL 1", 0}}}},
        OperationCase{"NextFromBeyondTheEnd", kThreeLevels, 7, {{Operation::Next, {"Level A", "LEVEL 1", 0}}}},
        OperationCase{"NextFromBelowZero", kThreeLevels, -4, {{Operation::Next, {"Level B", "LEVEL 2", 1}}}},
        OperationCase{"ReplayOnAFreshInstallStoresTheIndex",
                      kThreeLevels,
                      std::nullopt,
                      {{Operation::Replay, {"Level A", "LEVEL 1", 0}}, {Operation::Replay, {"Level A", "LEVEL 1", 0}}}},
        OperationCase{
            "ReplayRewritesTheClampedIndex", kThreeLevels, 42, {{Operation::Replay, {"Level C", "LEVEL 3", 2}}}},
        OperationCase{"ReplayAfterNext",
                      kThreeLevels,
                      1,
                      {{Operation::Next, {"Level C", "LEVEL 3", 2}}, {Operation::Replay, {"Level C", "LEVEL 3", 2}}}},
        OperationCase{"SingleTemplateNextRebuildsIt",
                      kOneLevel,
                      std::nullopt,
                      {{Operation::Next, {"Level B", "LEVEL 1", 0}}, {Operation::Next, {"Level B", "LEVEL 1", 0}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SequencerSwitch, TheOldLevelStaysBesideTheNewOneUntilTheFrameEnds) {
  for (const Operation operation : {Operation::Next, Operation::Replay}) {
    SCOPED_TRACE(operation == Operation::Next ? "NextLevel" : "Replay");
    SceneRun run("sequencer_list.json");
    run.Open(kThreeLevels);
    std::vector<LevelRoot> inTheFrame;
    // The operation runs inside a frame, in a script's per-frame call, because a level marked for
    // destruction can be observed there before the frame's end removes it.
    auto& script = run.runtime.CreateObject("Switcher").AddComponent<Engine::testing::Script>([&](int frame) {
      // The script is called in each frame from then on; only the first call may switch, or a
      // later one would add another change of level.
      if (frame != 1) return;
      operation == Operation::Next ? Sequencer().NextLevel() : Sequencer().Replay();
      // Recorded straight after the call, so it proves that the new level is built at once and not
      // on the next frame.
      inTheFrame = LevelRoots(run.runtime);
    });
    run.runtime.Step(kDt);  // the script's start hook
    run.runtime.Step(kDt);  // its first frame: the switch
    const std::string next = operation == Operation::Next ? "Level B" : "Level A";
    // Creation order puts the old level first. For Replay both entries are named "Level A" and
    // differ in the flag alone.
    EXPECT_EQ(inTheFrame, (std::vector<LevelRoot>{{"Level A", true}, {next, false}}));
    EXPECT_EQ(LevelRoots(run.runtime), (std::vector<LevelRoot>{{next, false}}));
    run.runtime.Destroy(script.GetGameObject());
  }
}

// ---- button fade-ins after the sequencer's own events ----

/// One button's state as the player sees it.
struct ButtonState {
  float alpha;
  bool interactable;
  bool catchesHits;
  // Compares the opacity exactly. That works because the fades here move in steps of 1/16, which a
  // float holds without rounding.
  bool operator==(const ButtonState&) const = default;
};

void PrintTo(const ButtonState& s, std::ostream* os) {
  *os << "alpha " << s.alpha << (s.interactable ? " interactable" : "") << (s.catchesHits ? " catching" : "");
}

ButtonState StateOf(const SceneRun& run, const char* name) {
  Engine::GameObject& object = run.Object(name);
  const auto* group = object.GetComponent<Engine::CanvasGroup>();
  // Two components make up the state: opacity and hit catching come from the CanvasGroup,
  // `interactable` from the Button. Both must be present on the object, as neither is tested for
  // null.
  return {group->Alpha(), object.GetComponent<Engine::Button>()->interactable, group->blocksRaycasts};
}

struct FadeCase {
  const char* name;
  // Both flags may be set at once, which lets the two fades run side by side.
  bool failed;          // LevelFailed raised
  bool completed;       // LevelCompleted raised
  const char* clicked;  // the button clicked once both are usable
  Shown afterClick;
  // For the button that was never raised this is the hidden state; for one that had faded in it is
  // the fully visible one.
  ButtonState otherAfterClick;  // the button not clicked, just after the click
};

void PrintTo(const FadeCase& c, std::ostream* os) { *os << c.name; }

class SequencerButtons : public ::testing::TestWithParam<FadeCase> {};

TEST_P(SequencerButtons, FadeInBecomeUsableAtHalfOpacityAndOperateOnClick) {
  const FadeCase& c = GetParam();
  SceneRun run("sequencer_list.json");
  run.Open(kThreeLevels);
  const ButtonState hidden{0.0f, false, false};
  // Raised on the sequencer's own events before any frame, so the first step below is the first
  // step of the fade.
  if (c.failed) Sequencer().LevelFailed.Invoke();
  if (c.completed) Sequencer().LevelCompleted.Invoke();

  // Frame 7 has opacity 0.4375 and a button that is not yet usable, frame 8 has 0.5 and one that
  // is. Frame 16 reaches 1, and the eight frames after it check that the value stays there.
  for (int frame = 1; frame <= 24; ++frame) {
    run.runtime.Step(kDt);
    SCOPED_TRACE("frame " + std::to_string(frame));
    // Opacity rises by the scaled step (1/16 a frame) up to 1; usable from 0.5 on.
    const float alpha = std::min(1.0f, static_cast<float>(frame * kDt));
    const bool usable = alpha >= LevelManager::kUsableOpacity;
    const ButtonState fading{alpha, usable, usable};
    EXPECT_EQ(StateOf(run, "ReplayButton"), c.failed ? fading : hidden);
    EXPECT_EQ(StateOf(run, "NextLevelButton"), c.completed ? fading : hidden);
  }

  // A pointer click, which gets through only because the button catches hits by now. Its effect is
  // checked without a further step in this test.
  run.Click(c.clicked);
  EXPECT_EQ(Show(run), c.afterClick);
  EXPECT_EQ(StateOf(run, c.clicked), hidden);
  const char* other = std::string(c.clicked) == "ReplayButton" ? "NextLevelButton" : "ReplayButton";
  EXPECT_EQ(StateOf(run, other), c.otherAfterClick);
  // A fade still running would bring the button to 0.25 in four frames, so this shows that the
  // click ended the fade and did not just reset the opacity.
  run.runtime.StepFrames(4, kDt);
  EXPECT_EQ(StateOf(run, c.clicked), hidden) << "the clicked button stays hidden";
}

// In the two single cases the other button was never shown and stays hidden. In the two double
// cases it keeps full opacity and remains usable after the level has changed.
INSTANTIATE_TEST_SUITE_P(
    Events, SequencerButtons,
    ::testing::Values(
        FadeCase{"FailedThenReplay", true, false, "ReplayButton", {"Level A", "LEVEL 1", 0}, {0.0f, false, false}},
        FadeCase{"CompletedThenNext", false, true, "NextLevelButton", {"Level B", "LEVEL 2", 1}, {0.0f, false, false}},
        // Each operation leaves the other button alone; it makes it stop catching hits, which
        // the other button's fade re-applies in the per-frame hook of the click's frame.
        FadeCase{"BothThenReplay", true, true, "ReplayButton", {"Level A", "LEVEL 1", 0}, {1.0f, true, true}},
        FadeCase{"BothThenNext", true, true, "NextLevelButton", {"Level B", "LEVEL 2", 1}, {1.0f, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SequencerRegistration, ALaterSequencerLeavesTheLiveOneRegistered) {
  Engine::LogCapture log;  // the second one has no templates and says so
  SceneRun run("sequencer_list.json");
  run.Open(kThreeLevels);
  LevelManager* first = LevelManager::Instance();
  ASSERT_NE(first, nullptr);
  // Added without any fields, so it has no templates. The step after it runs its start hook, where
  // it could have taken the registration over.
  run.runtime.CreateObject("Second sequencer").AddComponent<LevelManager>();
  run.runtime.Step(kDt);
  EXPECT_EQ(LevelManager::Instance(), first);
  const Engine::Ref<LevelManager> firstRef(first);
  // Opening another scene destroys the registered sequencer. The checks below show that its place
  // is then given up, so being first does not block the one that follows.
  run.Open(kOneLevel);
  EXPECT_FALSE(firstRef.IsAlive());
  EXPECT_NE(LevelManager::Instance(), nullptr) << "the next scene's sequencer took over";
}

// ---- persistence across launches ----

TEST(SequencerRestart, StartsAtTheLevelTheLastLaunchBuilt) {
  // Declared outside both blocks, so the folder outlasts the two runs that share it.
  const TestFixtures::TempFolder folder("level-restart");
  const std::filesystem::path dataDir = folder.Path() / "data";
  {
    // The block ends this run, and with it the first launch, before the second one opens the same
    // data folder.
    SceneRun run("sequencer_list.json", {.dataDir = dataDir});
    run.Open(kThreeLevels);
    Sequencer().NextLevel();
    // A frame after each operation lets the old level go, so the count of live levels is back at
    // one before the next.
    run.runtime.Step(kDt);
    Sequencer().NextLevel();
    run.runtime.Step(kDt);
    EXPECT_EQ(Show(run), (Shown{"Level C", "LEVEL 3", 2}));
  }
  {
    // Nothing is stored by hand here: the 2 can only come from what the first run left in the data
    // folder.
    SceneRun run("sequencer_list.json", {.dataDir = dataDir});
    run.Open(kThreeLevels);
    EXPECT_EQ(Show(run), (Shown{"Level C", "LEVEL 3", 2}));
  }
}

TEST(SequencerRestart, AStoreThatCannotBeOpenedStillBuildsTheFirstLevel) {
  const TestFixtures::TempFolder folder("level-nostore");
  const std::filesystem::path dataDir = folder.Path() / "data";
  // This also creates the data folder itself. With a folder under the store's file name, opening
  // the store as a file must fail.
  std::filesystem::create_directories(dataDir / "prefs.sqlite");  // a folder in the file's place
  {
    // Declared ahead of the run, so it catches an error logged while the scene is being opened.
    Engine::LogCapture log;
    SceneRun run("sequencer_list.json", {.dataDir = dataDir});
    run.Open(kThreeLevels);
    EXPECT_EQ(Show(run), (Shown{"Level A", "LEVEL 1", std::nullopt}));
    Sequencer().NextLevel();
    run.runtime.Step(kDt);
    EXPECT_EQ(Show(run), (Shown{"Level B", "LEVEL 2", 1}));  // kept in memory
    // One error for the whole run, although the value is read at the start and written by
    // NextLevel: the failed opening is reported once and not at each access.
    EXPECT_EQ(log.Texts(Engine::LogKind::Error).size(), 1u);
    EXPECT_TRUE(log.Contains(Engine::LogKind::Error, "prefs.sqlite\": cannot open"));
  }
}

// ---- a sequencer without level templates ----

TEST(SequencerTemplates, AnEmptyOrHoledListFailsTheSceneCheck) {
  Engine::TypeRegistry types;
  RegisterFixtureTypes(types);
  // The scene list is checked without running any scene, so templates missing from the data are
  // found before a sequencer starts.
  const Engine::CheckReport report = Engine::CheckSceneList(FixtureList("scene_list.json", "broken"), types);
  // The whole list is compared, so an extra problem fails the test as much as a missing one. The
  // two entries differ: one list has no templates, the other has an entry 0 that points to
  // nothing.
  EXPECT_EQ(report.problems,
            (std::vector<std::string>{"scenes/empty_levels.scene.json: /objects/0/components/0/fields/levels: "
                                      "LevelManager needs at least one level template",
                                      "scenes/missing_level.scene.json: /objects/0/components/0/fields/levels: "
                                      "level template 0 is missing"}));
  // The counterpart to the check above: the lists used by the other tests must pass, or the check
  // would be too strict.
  for (const char* list : {"scene_list.json", "short_scene_list.json", "sequencer_list.json"}) {
    const Engine::CheckReport good = Engine::CheckSceneList(FixtureList(list), types);
    // `front` is reached only when there is a problem to print; on an empty list it would be
    // undefined.
    EXPECT_TRUE(good.Ok()) << list << ": " << (good.Ok() ? "" : good.problems.front());
  }
}

TEST(SequencerTemplates, WithoutTemplatesItLogsAndBuildsNothing) {
  Engine::LogCapture log;
  Engine::Runtime runtime;
  // Built in code on a bare runtime, because a scene with an empty list is one that the scene
  // check rejects.
  auto& sequencer = runtime.CreateObject("LevelManager").AddComponent<LevelManager>();
  runtime.Step(kDt);
  // With no buttons assigned and no templates, both events and the frames after them must pass
  // without an error of their own; the count of three below depends on it.
  sequencer.LevelFailed.Invoke();
  sequencer.LevelCompleted.Invoke();
  runtime.StepFrames(2, kDt);
  sequencer.NextLevel();
  sequencer.Replay();
  runtime.StepFrames(2, kDt);
  // The one object is the sequencer's own, so none of the calls has built anything.
  EXPECT_EQ(runtime.Objects().size(), 1u);
  // An index without a level to go with it must not be stored, or the next launch would start from
  // it.
  EXPECT_FALSE(Engine::PrefsOf(runtime).HasKey(LevelManager::kLastLevelKey));
  const auto errors = log.Texts(Engine::LogKind::Error);
  // An assertion with an exact count, so neither a silent call nor a message repeated in each
  // frame gets through.
  ASSERT_EQ(errors.size(), 3u);  // start, NextLevel, Replay
  for (const auto& error : errors) EXPECT_NE(error.find("no level templates"), std::string::npos);
}

}  // namespace
}  // namespace LevelTests
