// The ticketed car's state machine and the rule-breaking vehicle, in small scenes written inline:
// contacts through the physics world, choices through real clicks on the buttons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/level/level_controller.h"
#include "game/ticketing/car_move.h"
#include "game/ticketing/vehicle_movement.h"
#include "game/traffic/road/wheel_controller.h"
#include "platform/core/log.h"
#include "platform/core/transform.h"
#include "platform/physics/collider.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas_group.h"
#include "tests/fixtures/ticketing/game_fixture.h"

namespace GameTests {
namespace {

// The car at the origin; the "Engineer" trigger far away until a test moves it onto the car.
// The ticket sits at local x {ticketX} under its parent; the stamp at local z {stampZ}.
constexpr const char* kRoadScene = R"({"objects": [
  {"id": 1, "name": "Car", "transform": {"position": [0, 0.5, 0]}, "components": [
    {"type": "Rigidbody", "fields": {"isKinematic": true, "useGravity": false}},
    {"type": "BoxCollider", "fields": {"size": [2, 1, 1]}},
    {"type": "CarMove", "fields": {"_CarMoveEnum": "{state}", "speed": 4, "Wheels": [{"ref": 2}], "Arrow": {"ref": 3},
      "Ticket": {"ref": 10}, "Damga": {"ref": 11}, "Stamp": {"ref": 12}, "StampRot": {"ref": 13},
      "Served": {"ref": 14}, "Cry2Emoji": {"ref": 15}}}],
   "children": [{"id": 2, "name": "Wheel"}]},
  {"id": 3, "name": "Arrow"},
  {"id": 4, "name": "EngineerTrigger", "tag": "Engineer", "transform": {"position": [-30, 0.5, 0]},
   "components": [{"type": "BoxCollider", "fields": {"isTrigger": true}}]},
  {"id": 9, "name": "Desk", "transform": {"position": [0, 20, 0]}, "children": [
    {"id": 10, "name": "Ticket", "transform": {"position": [{ticketX}, 0, 0]}, "children": [
      {"id": 11, "name": "Damga", "children": [{"id": 12, "name": "Stamp", "transform": {"position": [0, 0, {stampZ}]}}]},
      {"id": 14, "name": "Served", "active": false}]}]},
  {"id": 13, "name": "StampRot"},
  {"id": 15, "name": "Cry2Emoji", "active": false},
  {"id": 20, "name": "Presenter", "components": [{"type": "LevelController"}]}
]})";

std::string Road(const std::string& state, const std::string& ticketX = "0", const std::string& stampZ = "-2") {
  return With(With(With(kRoadScene, "state", state), "ticketX", ticketX), "stampZ", stampZ);
}

struct RoadRun : GameRun {
  explicit RoadRun(const std::string& scene) : GameRun(scene) {
    LevelController::Instance()->LevelSuccess.Add([this] { ++successes; });
  }
  CarMove& Car() { return Get<CarMove>("Car"); }
  int State() { return static_cast<int>(Car()._CarMoveEnum); }
  /// Puts the trigger on the car (a contact) or away from it.
  void TriggerOnCar(bool on) {
    Object("EngineerTrigger")
        .GetTransform()
        .SetPosition(on ? Engine::Vector3{0, 0.5f, 0} : Engine::Vector3{-30, 0.5f, 0});
  }
  /// A press and release on the middle of the screen, without any move.
  void Tap() {
    Input().PointerDown({540, 1000});
    runtime.Step(kDt);
    Input().PointerUp({540, 1000});
    runtime.Step(kDt);
  }
  int successes = 0;
};

TEST(CarMove, AnIdleCarStandsStillUntilAnEngineerContactThenTheTicketComesThreeSecondsLater) {
  RoadRun run(Road("Idle", "20"));
  run.Frames(32);
  EXPECT_EQ(run.Object("Car").GetTransform().Position(), (Engine::Vector3{0, 0.5f, 0}));
  EXPECT_EQ(run.State(), 0);
  EXPECT_TRUE(run.Object("Arrow").ActiveSelf());

  run.TriggerOnCar(true);
  int frames = 0;
  while (run.Object("Arrow").ActiveSelf() && frames < 10) run.runtime.Step(kDt), ++frames;
  ASSERT_FALSE(run.Object("Arrow").ActiveSelf()) << "the contact hides the arrow";
  // 3 s of scaled time at 1/16 s a frame: the state changes in the 48th frame after the contact.
  for (int i = 0; i < 47; ++i) {
    run.runtime.Step(kDt);
    ASSERT_EQ(run.State(), 0) << "frame " << i + 1 << " after the contact";
  }
  run.runtime.Step(kDt);
  EXPECT_EQ(run.State(), 4);
  EXPECT_EQ(run.Object("Car").GetTransform().Position(), (Engine::Vector3{0, 0.5f, 0}));
}

TEST(CarMove, ASecondContactStartsASecondWaitAndEachWaitSetsItsStateWhenItEnds) {
  // The ticket is 2.5 units out: it arrives half a second after the first wait, so the second
  // wait, a second later than the first, sends the machine back to TicketCome once more.
  RoadRun run(Road("Idle", "2.5"));
  std::vector<int> states;
  auto record = [&] {
    if (states.empty() || states.back() != run.State()) states.push_back(run.State());
  };
  run.TriggerOnCar(true);
  for (int i = 0; i < 4; ++i) run.runtime.Step(kDt), record();
  run.TriggerOnCar(false);
  for (int i = 0; i < 12; ++i) run.runtime.Step(kDt), record();
  run.Object("Arrow").SetActive(true);
  run.TriggerOnCar(true);
  for (int i = 0; i < 4; ++i) run.runtime.Step(kDt), record();
  EXPECT_FALSE(run.Object("Arrow").ActiveSelf()) << "the second contact was seen";
  for (int i = 0; i < 80; ++i) run.runtime.Step(kDt), record();
  EXPECT_EQ(states, (std::vector<int>{0, 4, 5, 4, 5}));
}

TEST(CarMove, AReleaseWithoutDragStampsAndTheLevelIsWonOnce) {
  struct Case {
    const char* stampZ;
    int framesToServed;  // frames of StampToPaper until Served shows
  };
  // Pressed at 2 units/s toward -0.5: from -2 the stamp passes -0.51 in its 12th frame; a stamp
  // that starts above -0.51 counts as pressed in the first frame.
  const std::vector<Case> cases = {{"-2", 12}, {"0", 1}, {"-0.505", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("stamp at z ") + c.stampZ);
    RoadRun run(Road("StampMove", "0", c.stampZ));
    run.Input().PointerDown({540, 1000});
    run.runtime.Step(kDt);
    run.Input().PointerUp({540, 1000});
    run.runtime.Step(kDt);
    EXPECT_EQ(run.State(), 6) << "the release alone starts the press";
    int frames = 0;
    while (!run.Object("Served").ActiveSelf() && frames < 40) run.runtime.Step(kDt), ++frames;
    EXPECT_EQ(frames, c.framesToServed);
    EXPECT_EQ(run.State(), 0);
    run.Frames(32);  // the 2 s wait before End
    run.Frames(64);
    EXPECT_EQ(run.successes, 1);
    EXPECT_TRUE(run.Object("Cry2Emoji").ActiveSelf());
    EXPECT_EQ(run.State(), 0);
  }
}

TEST(CarMove, AnOutOfRangeStateIsReportedOnceAndDoesNothing) {
  RoadRun run(Road("CarMove"));
  Engine::LogCapture log;
  run.Car()._CarMoveEnum = static_cast<CarMoveEnum>(9);
  run.Frames(10);
  EXPECT_EQ(log.Texts(Engine::LogKind::Error).size(), 1u);
  const Engine::Vector3 at = run.Object("Car").GetTransform().Position();
  run.Frames(10);
  EXPECT_EQ(run.Object("Car").GetTransform().Position(), at);
  EXPECT_EQ(run.successes, 0);
}

// The vehicle drives along -x from x 10 toward the control point at x {pointX}; the two buttons
// start below the screen and slide to their markers.
constexpr const char* kCheckpointScene = R"({"objects": [
  {"id": 1, "name": "Vehicle", "transform": {"position": [10, 0.5, 0]}, "components": [
    {"type": "Rigidbody", "fields": {"isKinematic": true, "useGravity": false}},
    {"type": "BoxCollider", "fields": {"size": [2, 1, 1]}},
    {"type": "WheelController", "fields": {"wheels": [{"ref": 2}], "wheelSettings": {"asset": "settings/wheels.asset.json"}}},
    {"type": "VehicleMovement", "fields": {"speed": 4, "smileEmoji": {"ref": 5}, "punishButton": {"ref": 11, "component": "Button"},
      "dontDoAnythingButton": {"ref": 12, "component": "Button"}, "punishButtonPos": {"ref": 13}, "dontDoButtonPos": {"ref": 14}}}],
   "children": [{"id": 2, "name": "Wheel"}]},
  {"id": 3, "name": "ControlPoint", "tag": "ControlPoint", "transform": {"position": [{pointX}, 0.5, 0]},
   "components": [{"type": "BoxCollider", "fields": {"isTrigger": true, "size": [0.4, 2, 3]}}]},
  {"id": 5, "name": "SmileEmoji", "active": false},
  {"id": 10, "name": "Canvas", "components": [{"type": "Canvas", "fields": {"scaleFactor": 1}}], "children": [
    {"id": 11, "name": "PunishButton", "transform": {"position": [300, -300, 0]}, "components": [
      {"type": "RectTransform", "fields": {"sizeDelta": [400, 160]}}, {"type": "Image"}, {"type": "CanvasGroup"}, {"type": "Button"},
      {"type": "ClickBinding", "fields": {"target": {"ref": 1, "component": "VehicleMovement"}, "action": "Punish"}}]},
    {"id": 12, "name": "DoNothingButton", "transform": {"position": [780, -300, 0]}, "components": [
      {"type": "RectTransform", "fields": {"sizeDelta": [400, 160]}}, {"type": "Image"}, {"type": "CanvasGroup"}, {"type": "Button"},
      {"type": "ClickBinding", "fields": {"target": {"ref": 1, "component": "VehicleMovement"}, "action": "LevelFail"}}]},
    {"id": 13, "name": "PunishButtonPos", "transform": {"position": [300, 400, 0]}},
    {"id": 14, "name": "DontDoButtonPos", "transform": {"position": [780, 400, 0]}}]},
  {"id": 20, "name": "Presenter", "components": [{"type": "LevelController"}]}
]})";

struct CheckpointRun : GameRun {
  explicit CheckpointRun(const std::string& pointX) : GameRun(With(kCheckpointScene, "pointX", pointX)) {
    LevelController::Instance()->LevelFailed.Add([this] { ++failures; });
  }
  VehicleMovement& Vehicle() { return Get<VehicleMovement>("Vehicle"); }
  Engine::Vector3 At(const char* name) { return Object(name).GetTransform().Position(); }
  Engine::Quaternion Wheel() { return Object("Wheel").GetTransform().LocalRotation(); }
  void Click(const Engine::Vector3& at) {
    Input().PointerDown({at.x, at.y});
    runtime.Step(kDt);
    Input().PointerUp({at.x, at.y});
    runtime.Step(kDt);
  }
  int failures = 0;
};

TEST(VehicleMovement, AVehicleThatNeverMeetsAControlPointDrivesOnWithItsWheelsTurning) {
  CheckpointRun run("40");  // behind the vehicle
  const Engine::Quaternion wheel = run.Wheel();
  run.Frames(40);
  EXPECT_NEAR(run.At("Vehicle").x, 10 - 4 * 41 * kDt, 1e-3);
  EXPECT_TRUE(run.Vehicle().move);
  EXPECT_NE(run.Wheel(), wheel);
  EXPECT_EQ(run.At("PunishButton").y, -300) << "no buttons without a control point";
}

TEST(VehicleMovement, AtTheControlPointTheVehicleStandsWithItsWheelsStoppedUntilTheChoice) {
  CheckpointRun run("2");
  int frames = 0;
  while (run.Vehicle().move && frames < 100) run.runtime.Step(kDt), ++frames;
  ASSERT_FALSE(run.Vehicle().move);
  EXPECT_FALSE(run.Get<Vehicles::Wheels::WheelController>("Vehicle").IsEnabled());
  EXPECT_FALSE(run.Get<Engine::BoxCollider>("ControlPoint").IsEnabled());
  const Engine::Vector3 stood = run.At("Vehicle");
  const Engine::Quaternion wheel = run.Wheel();
  run.Frames(48);
  EXPECT_EQ(run.At("Vehicle"), stood);
  EXPECT_EQ(run.Wheel(), wheel);
  EXPECT_EQ(run.At("PunishButton"), run.At("PunishButtonPos"));
  EXPECT_EQ(run.At("DoNothingButton"), run.At("DontDoButtonPos"));
  EXPECT_EQ(run.failures, 0);
}

TEST(VehicleMovement, OnceThePlayerHasChosenBothButtonsStopCatchingHitsAndIgnoreClicks) {
  struct Case {
    const char* first;
    const char* second;
    int failures;  // LevelFailed raised over both clicks
  };
  const std::vector<Case> cases = {{"PunishButton", "DoNothingButton", 0},
                                   {"DoNothingButton", "PunishButton", 1},
                                   {"DoNothingButton", "DoNothingButton", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    CheckpointRun run("2");
    run.Frames(60);  // at the control point, buttons in place
    const Engine::Vector3 first = run.At(c.first);
    const Engine::Vector3 second = run.At(c.second);
    run.Click(first);
    EXPECT_TRUE(run.Vehicle().Chosen());
    for (const char* button : {"PunishButton", "DoNothingButton"}) {
      EXPECT_FALSE(run.Get<Engine::CanvasGroup>(button).blocksRaycasts) << button;
      EXPECT_FALSE(run.Get<Engine::Button>(button).interactable) << button;
    }
    run.Click(second);
    run.Frames(8);
    EXPECT_EQ(run.failures, c.failures);
    EXPECT_EQ(run.Object("SmileEmoji").ActiveSelf(), c.failures == 1);
  }
}

}  // namespace
}  // namespace GameTests
