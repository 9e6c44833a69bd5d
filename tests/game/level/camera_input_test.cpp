// The input manager with the drag-to-look rig, the vehicle-watching camera and the cursor helper.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "game/level/camera_settings.h"
#include "game/level/cursor_set.h"
#include "game/level/drag_look_camera.h"
#include "game/level/input_manager.h"
#include "game/level/level_controller.h"
#include "game/level/vehicle_camera.h"
#include "platform/core/log.h"
#include "platform/input/cursor.h"
#include "platform/serial/scene_loader.h"
#include "platform/ui/pointer_event_data.h"
#include "tests/fixtures/ticketing/game_fixture.h"

namespace GameTests {
namespace {

// A screen-covering drag area with the input manager, rigs sharing one settings asset
// (rotation speed 10 degrees per pixel-second, looking angle 60) and a presenter.
constexpr const char* kRigScene = R"({"objects": [
  {"id": 1, "name": "Canvas", "layer": "UI", "components": [{"type": "Canvas", "fields": {"scaleFactor": 1}}], "children": [
    {"id": 2, "name": "DragArea", "layer": "UI", "transform": {"position": [540, 960, 0]}, "components": [
      {"type": "RectTransform", "fields": {"sizeDelta": [1080, 1920]}},
      {"type": "Image", "fields": {"color": [1, 1, 1, 0]}}, {"type": "InputManager"}]}]},
  {"id": 3, "name": "Rig", "transform": {"rotation": [0, {yaw}, 0]}, "components": [
    {"type": "DragLookCameraController", "fields": {"cameraSettings": {"asset": "settings/look.asset.json"}}}]},
  {"id": 4, "name": "SecondRig", "transform": {"rotation": [0, {secondYaw}, 0]}, "components": [
    {"type": "DragLookCameraController", "fields": {"cameraSettings": {"asset": "settings/look.asset.json"}}}]},
  {"id": 5, "name": "Presenter", "components": [{"type": "LevelController"}]}
]})";

// Fills the two yaw placeholders of kRigScene. std::to_string writes 20 as 20.000000, which the
// scene text accepts as a number, and neither placeholder may stay unfilled, since a bare {yaw} is
// not valid JSON.
std::string RigScene(float yaw, float secondYaw) {
  return With(With(kRigScene, "yaw", std::to_string(yaw)), "secondYaw", std::to_string(secondYaw));
}

// Reads the heading on the 0 to 360 scale, so a small left turn from 0 reads just below 360 and
// not as a negative number. Comparisons with plain bounds work only for turns to the right of 0.
float Yaw(GameRun& run, std::string_view name) { return run.Object(name).GetTransform().EulerAngles().y; }

// Drags the pointer from `from` sideways by `stepX` pixels per frame for `frames` frames.
void DragSideways(GameRun& run, Engine::Vector2 from, float stepX, int frames) {
  // The press gets a frame of its own, so the moves that follow are measured from a pointer that
  // is already down.
  run.Input().PointerDown(from);
  run.runtime.Step(kDt);
  Engine::Vector2 at = from;
  for (int i = 0; i < frames; ++i) {
    at.x += stepX;
    run.Input().PointerMove(at);
    run.runtime.Step(kDt);
  }
  // The release happens at the last position, so it adds no movement. The two extra frames let the
  // end of the drag be handled before a caller reads dragging() or the yaw.
  run.Input().PointerUp(at);
  run.Frames(2);
}

TEST(DragLookRig, TurnsWithASidewaysDragAndFreezesForGoodAfterEitherLevelEvent) {
  // Each outcome gets a fresh run, because the freeze caused by the first event would otherwise
  // hide whether the second one freezes the rig too.
  for (const bool success : {true, false}) {
    GameRun run(RigScene(0, 0));
    DragSideways(run, {300, 900}, 20, 6);
    const float turned = Yaw(run, "Rig");
    // The bounds are loose on purpose. At 20 pixels one physics step turns 20 * 10 * 0.02 = 4
    // degrees, and the rig is held to 30 degrees either side of its start plus the step just made,
    // so the yaw ends well below 60 whatever number of physics steps falls into the six frames.
    EXPECT_GT(turned, 5.0f);
    EXPECT_LT(turned, 60.0f);
    EXPECT_FALSE(InputManager::Instance()->dragging());

    auto& presenter = *LevelController::Instance();
    (success ? presenter.LevelSuccess : presenter.LevelFailed).Invoke();
    // The second drag goes the other way. The rig may already stand at its right-hand limit, where
    // another drag to the right could leave the yaw unchanged even if the rig still listened.
    DragSideways(run, {300, 900}, -20, 6);
    EXPECT_EQ(Yaw(run, "Rig"), turned) << (success ? "after a success" : "after a failure");
  }
}

// One row for a single physics step. The turn is stepX * 10 * 0.02, or 0.2 degrees per pixel, and
// the expected values show that the yaw is limited to the range first and turned afterwards: 300
// is -60, is limited to -20, turns by 1 to -19 and reads 341. For the same reason 60 ends at 41,
// one degree past the limit of 40.
struct ClampCase {
  const char* name;
  float currentYaw;  // set after start; the start yaw is 10, so the range is -20 .. 40
  float stepX;       // the drag step in pixels (one physics step of 0.02 s at speed 10)
  bool dragging;
  float expectedYaw;  // 0 .. 360
};

// Found by gtest through the namespace of ClampCase. It puts the case name into failure messages
// instead of a dump of the struct's bytes.
void PrintTo(const ClampCase& c, std::ostream* os) { *os << c.name; }

class DragLookClamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(DragLookClamp, OnePhysicsStepFromAYawAroundTheStartYaw) {
  const ClampCase& c = GetParam();
  // Both rigs start at the same yaw because they write their start yaw into one shared asset. With
  // different yaws the range for Rig would be centred on the other rig's start.
  GameRun run(RigScene(10, 10));
  auto& rig = run.Object("Rig").GetTransform();
  // Set only after the run has started, so the recorded start yaw stays 10 while the rig itself
  // stands somewhere else.
  rig.SetEulerAngles({0, c.currentYaw, 0});
  auto& input = *InputManager::Instance();
  Engine::PointerEventData event;
  // The drag handlers are called directly, which leaves out the pointer's own handling of presses
  // and moves. The drag begins at the event's default position, so the later position gives a step
  // of exactly stepX pixels.
  input.OnBeginDrag(event);
  event.position = {c.stepX, 0};
  input.OnDrag(event);
  // The drag ends before the physics step runs, so the step recorded by OnDrag must no longer turn
  // the rig.
  if (!c.dragging) input.OnEndDrag(event);
  run.runtime.Step(0.02);  // exactly one physics step
  EXPECT_NEAR(rig.EulerAngles().y, c.expectedYaw, 1e-3);
}

// The two dead zone rows belong together: 1 pixel would turn 0.2 degrees but turns nothing, while
// 1.5 pixels turn the full 0.3. The threshold therefore decides whether to turn and is not
// subtracted from the step.
INSTANTIATE_TEST_SUITE_P(Cases, DragLookClamp,
                         ::testing::Values(
                             // 350 is -10 as an angle: inside the range that crosses the wrap, so it only turns.
                             ClampCase{"InsideAcrossTheWrap", 350, 5, true, 351},
                             ClampCase{"BelowTheRangeAcrossTheWrap", 300, 5, true, 341},
                             ClampCase{"AboveTheRange", 60, 5, true, 41}, ClampCase{"LeftwardStep", 20, -5, true, 19},
                             ClampCase{"OnePixelIsTheDeadZone", 20, 1, true, 20},
                             ClampCase{"OneAndAHalfPixelsTurn", 20, 1.5f, true, 20.3f},
                             ClampCase{"NoTurnOnceTheDragEnded", 20, 5, false, 20}));

TEST(DragLookRig, RigsSharingOneAssetShareTheStartYawOfTheLastToStart) {
  // The rigs start in scene order, so the second one writes 80 over the 20 of the first.
  GameRun run(RigScene(20, 80));
  // The settings are loaded by the same path as in the scene. The test relies on the cache handing
  // out the instance the rigs wrote to, since a separately read copy would not hold their start
  // yaw.
  auto settings =
      run.runtime.GetService<Engine::AssetCache>().Load<CameraControl::CameraSettings>("settings/look.asset.json");
  EXPECT_NEAR(settings->playerStartAngleY(), 80.0f, 1e-4);
}

// ---- the vehicle-watching camera ----

constexpr const char* kWatchScene = R"({"objects": [
  {"id": 1, "name": "Watcher", "transform": {"position": [{x}, 2, -5]}, "components": [
    {"type": "VehicleWatchCameraController", "fields": {"vehicle": {"ref": 2}, "UIController": {"ref": 3}, "penaltyPose": {"ref": 4}}}]},
  {"id": 2, "name": "Vehicle", "transform": {"position": [5, 0, 10]}},
  {"id": 3, "name": "Hud", "active": false},
  {"id": 4, "name": "PenaltyPose", "transform": {"position": [0, 2, -5], "rotation": [20, 0, 0]}}
]})";

TEST(VehicleWatchCamera, WatchesTheVehicleFliesToThePoseAndSwitchesTheHudOnThere) {
  {
    SCOPED_TRACE("starting within 0.5 of the pose");
    // The pose lies at x 0 with the same y and z, so x is also the distance to it: 0.4 is within
    // 0.5. The HUD is on without a single frame being stepped here.
    GameRun run(With(kWatchScene, "x", "0.4"));
    EXPECT_TRUE(run.Object("Hud").ActiveSelf());
  }
  GameRun run(With(kWatchScene, "x", "3"));
  auto& camera = run.Object("Watcher").GetTransform();
  // For two unit vectors the dot product is 1 only when they point the same way, so this checks
  // the aim without comparing angles.
  const Engine::Vector3 toVehicle = (run.Object("Vehicle").GetTransform().Position() - camera.Position()).Normalized();
  EXPECT_NEAR(Engine::Vector3::Dot(camera.Forward(), toVehicle), 1.0f, 1e-4);

  // Holding: the vehicle moves on, the camera keeps its orientation.
  auto& watcher = run.Get<CameraController>("Watcher");
  watcher.controlPoint = true;
  const Engine::Quaternion held = camera.Rotation();
  // The vehicle jumps from x 5 to x -5, far enough that a camera still following it would have to
  // turn clearly.
  run.Object("Vehicle").GetTransform().SetPosition({-5, 0, 10});
  run.Frames(4);
  EXPECT_EQ(camera.Rotation(), held);
  EXPECT_FALSE(run.Object("Hud").ActiveSelf());

  // Flying at 3 units a second: 1.5 units after half a second, the HUD on once within 0.5.
  watcher.MoveCamera();
  run.Frames(8);
  EXPECT_NEAR(camera.Position().x, 1.5f, 1e-4);
  EXPECT_FALSE(run.Object("Hud").ActiveSelf());
  run.Frames(6);  // 0.875 s: 2.625 units flown, 0.375 to go
  EXPECT_TRUE(run.Object("Hud").ActiveSelf());
  // These two frames complete 8 + 6 + 2 = 16 frames, or one second, which is what 3 units take at
  // 3 units a second. The position is compared exactly because the flight has to end on the pose
  // and not just near it.
  run.Frames(2);
  EXPECT_EQ(camera.Position(), run.Object("PenaltyPose").GetTransform().Position());
  // About 15 degrees to turn at 30 degrees a second: done within the second as well.
  EXPECT_LT(Engine::Quaternion::Angle(camera.Rotation(), run.Object("PenaltyPose").GetTransform().Rotation()), 1e-3f);
}

// ---- the cursor helper ----

struct CursorKeysCase {
  const char* name;
  std::vector<char> keys;  // one per frame
  std::string picture;     // "" = the system pointer
  int handIndex;
};

void PrintTo(const CursorKeysCase& c, std::ostream* os) { *os << c.name; }

class CursorKeys : public ::testing::TestWithParam<CursorKeysCase> {};

TEST_P(CursorKeys, PictureAndIndexAfterTheKeys) {
  const CursorKeysCase& c = GetParam();
  GameRun run;
  // The list has to be installed before the load, because scene numbers are looked up in it.
  Engine::InstallSceneList(run.runtime, TOL_FIXTURES_DIR "/ticketing/scenes/cursor_list.json");
  run.runtime.LoadScene(0);
  run.runtime.Step(kDt);
  for (char key : c.keys) {
    // Each key gets its own frame, so pressing H three times counts as three presses.
    run.Input().KeyPress(key);
    run.runtime.Step(kDt);
  }
  const auto& cursor = run.runtime.GetService<Engine::Cursor>();
  EXPECT_EQ(cursor.Picture(), c.picture);
  EXPECT_EQ(CursorSet::handle()->handIndex, c.handIndex);
  // The software flag and the hotspot are checked only while a picture is shown. An empty name
  // means the system pointer, for which this test expects neither.
  if (!c.picture.empty()) {
    EXPECT_TRUE(cursor.IsSoftware());
    EXPECT_EQ(cursor.Hotspot(), (Engine::Vector2{4, 30}));
  }
}

// H moves the index on by one and wraps after three: 0, 1, 2, 0. C switches the picture off or on
// and leaves the index alone, so C followed by H shows picture 1 and not picture 0.
INSTANTIATE_TEST_SUITE_P(
    Keys, CursorKeys,
    ::testing::Values(CursorKeysCase{"AtStart", {}, "pictures/hand.png", 0},
                      CursorKeysCase{"HCyclesThroughThreePictures", {'H', 'H', 'H'}, "pictures/hand.png", 0},
                      CursorKeysCase{"HOnce", {'H'}, "pictures/pen.png", 1},
                      CursorKeysCase{"COffRestoresTheSystemPointer", {'C'}, "", 0},
                      CursorKeysCase{"COffAndOnAgain", {'C', 'C'}, "pictures/hand.png", 0},
                      CursorKeysCase{"HShowsAPictureAlsoWhenSwitchedOff", {'C', 'H'}, "pictures/pen.png", 1}));

TEST(CursorSet, DigitKeysLoadScenesTheListHasAndOneHelperSurvivesTheLoads) {
  GameRun run;
  Engine::InstallSceneList(run.runtime, TOL_FIXTURES_DIR "/ticketing/scenes/cursor_list.json");
  run.runtime.LoadScene(0);
  run.runtime.Step(kDt);
  // Moves the index to 1, so that a helper newly created by a scene load, which would start at 0,
  // can be told apart from the one that survived.
  run.Input().KeyPress('H');
  run.runtime.Step(kDt);
  CursorSet* live = CursorSet::handle();

  // The capture has to exist before the key press that causes the warning.
  Engine::LogCapture log;
  run.Input().KeyPress('3');  // scene 2: the list has two scenes
  run.Frames(2);
  EXPECT_EQ(run.runtime.ActiveSceneIndex(), 0);
  EXPECT_TRUE(log.Contains(Engine::LogKind::Warning, "no scene in the list for number 2"));

  // A digit key loads the scene one below its number. Going to scene 1 and then back to scene 0
  // also loads the scene that brought the helper for a second time, and still only one helper may
  // be found afterwards.
  for (const auto& [key, scene, marker] : {std::tuple{'2', 1, "SceneB"}, std::tuple{'1', 0, "SceneA"}}) {
    run.Input().KeyPress(key);
    run.Frames(2);
    EXPECT_EQ(run.runtime.ActiveSceneIndex(), scene);
    EXPECT_NE(run.runtime.Find(marker), nullptr);
    EXPECT_EQ(run.runtime.FindObjectsOfType<CursorSet>().size(), 1u);
    EXPECT_EQ(CursorSet::handle(), live);
    EXPECT_EQ(live->handIndex, 1);
    EXPECT_EQ(run.runtime.GetService<Engine::Cursor>().Picture(), "pictures/pen.png");
  }
}

}  // namespace
}  // namespace GameTests
