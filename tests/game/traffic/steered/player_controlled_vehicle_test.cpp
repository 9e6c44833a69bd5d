// Player-steered vehicles in code-built scenes: a queue on straight splines, the three buttons
// clicked through the pointer, the officer's hands, near-miss captions and the bulldozer hint.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/level/level_controller.h"
#include "game/traffic/bulldozer/check_bulldozer_tutorial.h"
#include "game/traffic/near_miss/near_miss_controller.h"
#include "game/traffic/steered/player_controlled_vehicle_accident_controller.h"
#include "game/traffic/steered/player_controlled_vehicle_movement.h"
#include "game/traffic/steered/player_controlled_vehicle_pool.h"
#include "platform/animation/animator.h"
#include "platform/animation/animator_controller.h"
#include "platform/animation/spline_positioner.h"
#include "platform/input/camera.h"
#include "platform/input/input.h"
#include "platform/physics/collider.h"
#include "platform/physics/rigidbody.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas.h"
#include "platform/ui/canvas_group.h"
#include "platform/ui/image.h"
#include "platform/ui/rect_transform.h"
#include "tests/game/traffic/traffic_scene.h"

namespace TrafficTest {
namespace {

using Engine::Vector2;
using Engine::Vector3;
using Vehicles::PlayerControlledVehicles::NearMissController;
using Vehicles::PlayerControlledVehicles::PlayerControlledVehicleAccidentController;
using Vehicles::PlayerControlledVehicles::PlayerControlledVehicleMovement;
using Vehicles::PlayerControlledVehicles::PlayerControlledVehiclePool;
using Vehicles::PlayerControlledVehicles::PlayerControlledVehicleSettings;

/// A hand animator: "Idle" goes to `gesture` while `parameter` is set, and back when cleared.
std::shared_ptr<Engine::AnimatorController> HandAsset(const std::string& parameter, const std::string& gesture) {
  auto asset = std::make_shared<Engine::AnimatorController>();
  // The tests read this parameter with GetBool, so the name passed in must match what the pool
  // sets on that hand: "Turn" for the left hand and "Move" for the right one in this scene.
  asset->parameters = {{.name = parameter}};
  Engine::AnimatorState idle{.name = "Idle", .transitions = {}};
  // This transition leaves the condition mode at its default, which fires while the parameter is
  // set; the way back below has to name IfNot. With both in place the pose lasts just as long as
  // the parameter stays up.
  idle.transitions.push_back({.destination = gesture, .conditions = {{.parameter = parameter}}});
  Engine::AnimatorState pose{.name = gesture, .transitions = {}};
  pose.transitions.push_back(
      {.destination = "Idle", .conditions = {{.parameter = parameter, .mode = Engine::AnimatorConditionMode::IfNot}}});
  asset->states = {idle, pose};
  return asset;
}

/// A queue of steered vehicles on straight splines 100 units long along +z, side by side in x,
/// the front one at `head` of its spline and each further one `gap` of a spline behind; the
/// three buttons side by side near the bottom of the screen; the officer's hands; a presenter.
struct SteeredQueue {
  static constexpr float kRate = 0.5f;  // splines per second
  // Owns every object the raw pointers below refer to, so those are valid only while this scene
  // lives. One frame is one physics step of kDt.
  std::unique_ptr<Engine::Runtime> rt = MakeRuntime();
  // One settings object is shared by all cars of the queue. At 0.5 splines per second on a spline
  // 100 units long, a single command drives a car at 50 units per second.
  std::shared_ptr<PlayerControlledVehicleSettings> settings = std::make_shared<PlayerControlledVehicleSettings>(kRate);
  PlayerControlledVehiclePool* pool = nullptr;
  std::vector<Engine::GameObject*> cars;
  Engine::Button* buttons[3] = {};
  Engine::GameObject* hands[4] = {};  // left, right, left lower, right lower
  Engine::GameObject* canvas = nullptr;
  std::vector<std::string> events;

  // Car i starts at head - gap * i. With the defaults, three cars stand at 0.2, 0.1 and 0.0, so a
  // longer queue needs a smaller gap or a larger head to stay on its splines.
  explicit SteeredQueue(int count, double head = 0.2, double gap = 0.1) {
    Engine::GameObject& presenter = rt->CreateObject("Level");
    presenter.AddComponent<LevelController>();
    Engine::GameObject& camera = rt->CreateObject("Main Camera");
    camera.SetTag("MainCamera");
    // Placed above z 20, where the front car stands with the default head, and pitched 90 degrees
    // to look straight down. The near-miss test projects the car's position through this camera,
    // found as Camera::Main().
    camera.GetTransform().SetPosition({0, 30, 20});
    camera.GetTransform().SetRotation(Engine::Quaternion::Euler(90, 0, 0));
    camera.AddComponent<Engine::Camera>();
    canvas = &rt->CreateObject("Canvas");
    canvas->AddComponent<Engine::Canvas>();
    const char* names[3] = {"TurnLeft", "MoveForward", "TurnRight"};
    for (int i = 0; i < 3; ++i) {
      Engine::GameObject& b = rt->CreateObject(names[i], &canvas->GetTransform());
      // The buttons stand at x 200, 500 and 800 and are 200 wide, which leaves 100 between
      // neighbours; a press at one button's position cannot land on another.
      b.GetTransform().SetPosition({200.0f + 300.0f * static_cast<float>(i), 200, 0});
      b.AddComponent<Engine::RectTransform>().sizeDelta = {200, 150};
      b.AddComponent<Engine::Image>();
      // The crash test reads the fade of the buttons from this group, through its alpha and its
      // blocksRaycasts flag.
      b.AddComponent<Engine::CanvasGroup>();
      buttons[i] = &b.AddComponent<Engine::Button>();
    }
    const char* handNames[4] = {"LeftHand", "RightHand", "LeftHandLower", "RightHandLower"};
    for (int i = 0; i < 4; ++i) {
      hands[i] = &rt->CreateObject(handNames[i]);
      auto& animator = hands[i]->AddComponent<Engine::Animator>();
      // Just the two upper hands get a state machine. The lower hands keep a bare animator,
      // because the tests look at their parameters and not at their states.
      if (i == 0) animator.runtimeAnimatorController = HandAsset("Turn", "PivotTurnLeft");
      if (i == 1) animator.runtimeAnimatorController = HandAsset("Move", "Pivot_Gel");
    }
    Engine::GameObject& queue = rt->CreateObject("Queue");
    for (int i = 0; i < count; ++i) {
      Engine::GameObject& road = rt->CreateObject("Spline " + std::to_string(i));
      // Roads are 4 apart and cars 2 wide, so 2 units stay free between neighbours and the queue
      // does not collide with itself.
      road.GetTransform().SetPosition({4.0f * static_cast<float>(i), 0, 0});
      road.AddComponent<Engine::Spline>().points = {{0, 0, 0}, {0, 0, 100}};
      Engine::GameObject& car = rt->CreateObject("Car " + std::to_string(i), &queue.GetTransform());
      car.SetTag("Car");
      // The marker has to be the first child, since a test looks it up with GetChild(0). Emoji,
      // smoke and zone objects are added later and so come after it. It starts inactive, so that
      // finding it active proves the pool switched it on.
      rt->CreateObject("Marker", &car.GetTransform()).SetActive(false);
      car.AddComponent<Engine::Rigidbody>().isKinematic = true;
      car.AddComponent<Engine::BoxCollider>().size = {2, 1.5f, 4};
      car.AddComponent<Vehicles::Wheels::WheelController>();
      auto& positioner = car.AddComponent<Engine::SplinePositioner>();
      positioner.spline = Engine::Ref<Engine::Spline>(road.GetComponent<Engine::Spline>());
      // The spline is assigned first because the percent is a position along it. For the front car
      // 0.2 means z 20, with its box reaching from z 18 to z 22.
      positioner.SetPercent(head - gap * i);
      auto& movement = car.AddComponent<PlayerControlledVehicleMovement>();
      movement.playerControlledVehicle = settings;
      car.AddComponent<PlayerControlledVehicleAccidentController>();
      cars.push_back(&car);
    }
    queue.SetActive(false);  // the pool's creation hook reads the hands: set them first
    pool = &queue.AddComponent<PlayerControlledVehiclePool>();
    pool->turnLeftButton = Engine::Ref<Engine::Button>(buttons[0]);
    pool->moveForwardButton = Engine::Ref<Engine::Button>(buttons[1]);
    pool->turnRightButton = Engine::Ref<Engine::Button>(buttons[2]);
    pool->leftHand = Engine::Ref<Engine::GameObject>(hands[0]);
    pool->rightHand = Engine::Ref<Engine::GameObject>(hands[1]);
    pool->leftHandLower = Engine::Ref<Engine::GameObject>(hands[2]);
    pool->rightHandLower = Engine::Ref<Engine::GameObject>(hands[3]);
    // Activation comes after all buttons and hands are wired, and the step that follows gives the
    // pool its first frame before a test touches anything.
    queue.SetActive(true);
    rt->Step(kDt);
    // Both handlers capture this, so a scene must stay where it was built and not be moved. They
    // are added after the first step, so `events` holds what is raised from then on, in order.
    LevelController::Instance()->LevelSuccess.Add([this] { events.push_back("success"); });
    LevelController::Instance()->LevelFailed.Add([this] { events.push_back("failed"); });
  }

  double Percent(int i) const { return cars[i]->GetComponent<Engine::SplinePositioner>()->ClampedPercent(); }
  // Expects an index below the queue's length; neither the index nor the component lookup is
  // checked.
  PlayerControlledVehicleMovement& Movement(int i) const {
    return *cars[i]->GetComponent<PlayerControlledVehicleMovement>();
  }
  /// Presses button `i` (0 left, 1 forward, 2 right) in one frame and releases it in the next.
  void Click(int i) {
    // The button's position doubles as the screen point of the pointer. A click takes two frames,
    // during which the scene moves on, and it is sent even if the button is not interactable; the
    // creep and fade tests depend on that.
    const Vector3 p = buttons[i]->GetTransform().Position();
    rt->GetService<Engine::Input>().PointerDown({p.x, p.y});
    rt->Step(kDt);
    rt->GetService<Engine::Input>().PointerUp({p.x, p.y});
    rt->Step(kDt);
  }
  void Run(double seconds) {
    // Adding 0.5 rounds to the nearest frame count. A quotient such as 0.1 / kDt may come out
    // slightly under 6, and plain truncation would then lose a frame.
    for (int i = 0; i < static_cast<int>(seconds / kDt + 0.5); ++i) rt->Step(kDt);
  }
  /// "LMR" with a letter per command the vehicle has received, "-" for none.
  std::string Commands(int i) const {
    const auto& m = Movement(i);
    // The letters have a fixed order, whatever the order of the clicks: right, left, forward gives
    // "LMR".
    std::string out = std::string(m.turnLeft() ? "L" : "") + (m.moveForward() ? "M" : "") + (m.turnRight() ? "R" : "");
    return out.empty() ? "-" : out;
  }
};

// Follows a lone vehicle through its whole life. There is no next vehicle to pass control to, so
// the index stays 0 after the command, and the level is won once the vehicle is gone.
TEST(SteeredQueue, AQueueOfOneIsCommandedWithoutChangingTheIndexAndWonWhenItVanishes) {
  SteeredQueue scene(1);
  scene.Run(0.1);
  EXPECT_TRUE(scene.buttons[0]->interactable);
  scene.Click(0);
  EXPECT_EQ(scene.pool->vehicleIndex, 0);
  EXPECT_EQ(scene.Commands(0), "L");
  // From about 0.2 to 0.9 at 0.5 a second: gone after about 1.4 s, success in that frame's pool step.
  scene.Run(1.3);
  // Run(1.3) is 78 frames of 0.5 / 60 each, or 0.65 of the spline. With the frames of the click
  // the car is at about 0.86, still short of 0.9; the next 12 frames add 0.1 and take it past the
  // end.
  EXPECT_TRUE(scene.cars[0]->ActiveSelf());
  EXPECT_TRUE(scene.events.empty());
  scene.Run(0.2);
  EXPECT_FALSE(scene.cars[0]->ActiveSelf());
  EXPECT_GE(scene.Percent(0), 0.9);
  EXPECT_EQ(scene.events, (std::vector<std::string>{"success"}));
  for (Engine::Button* button : scene.buttons) EXPECT_FALSE(button->GetGameObject().ActiveSelf());
  EXPECT_FALSE(scene.pool->replaceVehicles);
  // Sixty more frames with an empty queue would expose a success that is raised again in each
  // frame.
  scene.Run(1.0);
  EXPECT_EQ(scene.events, (std::vector<std::string>{"success"})) << "raised once";
}

// The rate per frame after each click sequence: each distinct command adds the rate once more.
struct RateCase {
  const char* name;
  std::vector<int> clicks;
  std::string commands;
  // Expected speed as a multiple of the rate, which equals the number of distinct buttons in
  // `clicks`, not the number of clicks.
  int multiple;
};
// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// RateCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class SteeredRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(SteeredRate, EachDistinctCommandAddsTheRate) {
  const RateCase& c = GetParam();
  // Starting at 0.1 leaves ample road. Even four clicks, eight frames at up to three times the
  // rate, add at most 0.2, so the car is far from 0.9 when the step is measured. With a single
  // vehicle, all clicks reach the same car.
  SteeredQueue scene(1, 0.1);
  scene.Run(0.1);
  for (int button : c.clicks) scene.Click(button);
  const double before = scene.Percent(0);
  scene.rt->Step(kDt);
  EXPECT_EQ(scene.Commands(0), c.commands);
  // Multiplied as float and widened afterwards, to mirror float arithmetic in the movement. As a
  // float, 1/60 is about 8.7e-10 too large; halved and taken three times that is 1.3e-9, so a
  // product in double could miss the 1e-9 tolerance.
  const double step = static_cast<double>(SteeredQueue::kRate * static_cast<float>(kDt));
  EXPECT_NEAR(scene.Percent(0) - before, c.multiple * step, 1e-9);
}

// The name generator turns each case name into part of the test name, so names must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Clicks, SteeredRate,
                         ::testing::Values(RateCase{"One", {1}, "M", 1}, RateCase{"SameButtonTwice", {1, 1}, "M", 1},
                                           RateCase{"TwoButtons", {0, 2}, "LR", 2},
                                           RateCase{"AllThree", {2, 0, 1, 0}, "LMR", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Walks through one handover: a command moves the index on at once, but changeVehicles stays false
// and the buttons stay locked until the new current vehicle has crept up to the head position.
TEST(SteeredQueue, AClickWhileTheNextVehicleCreepsDoesNothing) {
  SteeredQueue scene(3);
  scene.Run(0.1);
  scene.Click(1);
  EXPECT_EQ(scene.Commands(0), "M");
  EXPECT_EQ(scene.pool->vehicleIndex, 1);
  EXPECT_FALSE(scene.pool->changeVehicles);
  EXPECT_TRUE(scene.cars[1]->GetTransform().GetChild(0)->GetGameObject().ActiveSelf()) << "marker of the new current";
  // Vehicle 1 is 0.1 behind the head: it creeps for about a second; a click meanwhile is lost.
  scene.Click(2);
  EXPECT_EQ(scene.Commands(1), "-");
  EXPECT_EQ(scene.pool->vehicleIndex, 1);
  EXPECT_FALSE(scene.buttons[2]->interactable);
  // Measured on the last vehicle, not the current one, to show that those further back creep as
  // well. The half second ends after at most 34 frames of creeping, before the 60 or so that
  // vehicle 1 needs for its 0.1.
  const double creepStart = scene.Percent(2);
  scene.Run(0.5);
  EXPECT_NEAR(scene.Percent(2) - creepStart, 0.5 * PlayerControlledVehiclePool::kCreepRate, 1e-6)
      << "the whole waiting queue creeps at a tenth of a spline per second";
  // Brings the creep to about 70 frames in total, enough for vehicle 1 to arrive and the buttons
  // to unlock.
  scene.Run(0.6);
  EXPECT_TRUE(scene.pool->changeVehicles);
  EXPECT_TRUE(scene.buttons[2]->interactable);
  const double parked = scene.Percent(1);
  scene.Run(0.2);
  // Exact equality is intended: a parked vehicle must not be moved at all, not even by a rounding
  // error.
  EXPECT_EQ(scene.Percent(1), parked) << "the current vehicle waits at the head position";
  scene.Click(2);
  EXPECT_EQ(scene.Commands(1), "R");
  // The click commands the vehicle that was current when it was made and then advances the index,
  // so vehicle 2 becomes current without having received a command.
  EXPECT_EQ(scene.Commands(2), "-");
  EXPECT_EQ(scene.pool->vehicleIndex, 2);
}

TEST(SteeredQueue, ACrashLosesTheLevelAndTheButtonsFadeAndTakeNoClicks) {
  SteeredQueue scene(2);
  Engine::GameObject& emoji = scene.rt->CreateObject("Emoji", &scene.cars[0]->GetTransform());
  Engine::GameObject& smoke = scene.rt->CreateObject("Smoke", &scene.cars[0]->GetTransform());
  // Both start hidden, so finding them active later can be credited to the crash.
  emoji.SetActive(false);
  smoke.SetActive(false);
  auto* accident = scene.cars[0]->GetComponent<PlayerControlledVehicleAccidentController>();
  accident->emoji = Engine::Ref<Engine::GameObject>(&emoji);
  accident->smoke = Engine::Ref<Engine::GameObject>(&smoke);
  // A crossing car stands across the road 10 units ahead (the front car is at z 20).
  Engine::GameObject& other = MakeCar(*scene.rt, "Crossing Car", {0, 0, 33});
  scene.rt->Step(kDt);
  // The front bumper starts near z 22 and the other box begins at z 31. At 50 units per second the
  // 9 units between them take about 0.18 s.
  scene.Click(1);
  while (scene.events.empty() && scene.rt->Time().time < 3) scene.rt->Step(kDt);
  // The loop above gives up at 3 s of game time, so a crash that is not noticed fails here with an
  // empty list instead of hanging the test.
  ASSERT_EQ(scene.events, (std::vector<std::string>{"failed"}));
  (void)other;
  EXPECT_FALSE(scene.Movement(0).IsEnabled());
  EXPECT_TRUE(emoji.ActiveSelf());
  EXPECT_TRUE(smoke.ActiveSelf());
  const double stopped = scene.Percent(0);

  auto group = [&](int i) { return scene.buttons[i]->GetComponent<Engine::CanvasGroup>(); };
  scene.Run(0.25);
  // The wide tolerance accepts 0.05 to 0.45. It checks that the fade is under way but not
  // finished, without tying the test to an exact curve; the end value is checked exactly 0.3 s
  // later.
  EXPECT_NEAR(group(0)->Alpha(), 0.25f, 0.2f);
  scene.Run(0.3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(group(i)->Alpha(), 0.0f);
    EXPECT_FALSE(group(i)->blocksRaycasts);
  }
  scene.Run(1.0);  // vehicle 1 has long reached the head position
  scene.Click(0);
  EXPECT_EQ(scene.Commands(1), "-") << "the faded buttons catch no pointer";
  // Three seconds would be ample for a car at one command to finish its spline, so an unchanged
  // percent shows that the crashed vehicle has really stopped.
  scene.Run(3.0);
  EXPECT_EQ(scene.Percent(0), stopped);
  EXPECT_TRUE(scene.cars[0]->ActiveSelf());
  EXPECT_EQ(scene.events, (std::vector<std::string>{"failed"})) << "no success follows";
}

// A collision with each tag: which ones crash the steered vehicle.
TEST(SteeredQueue, CrashesWithCarsBulldozersAndPedestriansOnly) {
  for (const auto& [tag, crashes] : std::vector<std::pair<std::string, bool>>{
           {"Car", true}, {"Bulldozer", true}, {"Pedestrian", true}, {"Untagged", false}, {"Player", false}}) {
    SCOPED_TRACE(tag);
    // Each tag gets a fresh scene, because a level that was won or lost cannot be used for the
    // next case.
    SteeredQueue scene(1);
    Engine::GameObject& other = MakeCar(*scene.rt, "Other", {0, 0, 33});
    // Replaces the "Car" tag that MakeCar sets; body and box stay the same, so the tag is the only
    // difference between the cases.
    other.SetTag(tag);
    scene.Click(1);
    // Long enough for either outcome: contact comes within a fraction of a second, while an
    // undisturbed run from 0.2 to 0.9 takes about 1.4 s. Comparing the whole list also rules out
    // both events occurring in one run.
    scene.Run(1.6);
    EXPECT_EQ(scene.events, crashes ? std::vector<std::string>{"failed"} : std::vector<std::string>{"success"});
  }
}

TEST(SteeredQueue, TheButtonsWaveTheHandsUntilTheGestureStateIsReached) {
  SteeredQueue scene(2);
  auto& left = *scene.hands[0]->GetComponent<Engine::Animator>();
  auto& right = *scene.hands[1]->GetComponent<Engine::Animator>();
  auto& leftLower = *scene.hands[2]->GetComponent<Engine::Animator>();
  auto& rightLower = *scene.hands[3]->GetComponent<Engine::Animator>();
  EXPECT_EQ(rightLower.GetInteger("IdleType"), 4) << "the radio hand";
  // The left lower hand may take any idle from 0 to 2, so the test checks the range and not one
  // value.
  EXPECT_GE(leftLower.GetInteger("IdleType"), 0);
  EXPECT_LE(leftLower.GetInteger("IdleType"), 2);

  scene.Click(0);
  // The click's frame sets the flags; the hand enters the gesture in the animators' step; the
  // next pool frame sees it and clears both parameters.
  std::vector<std::string> seen;
  for (int frame = 0; frame < 4; ++frame) {
    // Sampled before each step, so the first entry is the state right after the click. A suffix is
    // added for each parameter still set, which makes a bare "Idle" mean that the hand is back and
    // both parameters are cleared.
    seen.push_back(left.GetCurrentStateName() + (left.GetBool("Turn") ? " Turn" : "") +
                   (leftLower.GetBool("Move") ? " Move" : ""));
    scene.rt->Step(kDt);
  }
  EXPECT_EQ(seen.front(), "PivotTurnLeft Turn Move");
  EXPECT_EQ(seen.back(), "Idle");
  EXPECT_FALSE(scene.pool->startLeftHandAnimation);
  EXPECT_FALSE(right.GetBool("Move")) << "turn-left waves the left hand only";

  // Vehicle 1 needs about a second to creep to the head; an earlier click on the forward button
  // would be lost and wave no hand.
  scene.Run(1.5);
  scene.Click(1);
  // Either form is accepted: the request may still be pending, or the hand may already have
  // entered its gesture.
  EXPECT_TRUE(scene.pool->startRightHandAnimation || right.GetCurrentStateName() == "Pivot_Gel");
  scene.Run(0.1);
  EXPECT_FALSE(scene.pool->startRightHandAnimation);
  EXPECT_FALSE(right.GetBool("Move"));
  EXPECT_FALSE(rightLower.GetBool("Move"));
}

// Captions of the steered vehicle's trigger zone: one per road user that leaves it.
TEST(NearMiss, OneCaptionPerRoadUserLeavingTheZone) {
  struct Case {
    std::string tag;
    bool startleTrigger;  // a second, larger trigger collider on the road user
    int captions;
  };
  // The pedestrian with two colliders leaves the zone twice over but must still give one caption.
  // The untagged one has the same colliders and gives none, so the tag decides.
  for (const auto& [tag, startleTrigger, captions] : std::vector<Case>{{"Car", false, 1},
                                                                       {"Pedestrian", false, 1},
                                                                       {"Pedestrian", true, 1},
                                                                       {"Bulldozer", false, 1},
                                                                       {"Untagged", true, 0}}) {
    SCOPED_TRACE(tag + (startleTrigger ? " with a startle trigger" : ""));
    SteeredQueue scene(1);
    Engine::GameObject& zone = scene.rt->CreateObject("Zone", &scene.cars[0]->GetTransform());
    auto& trigger = zone.AddComponent<Engine::BoxCollider>();
    trigger.isTrigger = true;
    // Centred on the car at z 20, the zone covers x -3 to 3 and z 16 to 24, wider and longer than
    // the car's own box.
    trigger.size = {6, 2, 8};
    Engine::GameObject& caption = scene.rt->CreateObject("Caption", &scene.canvas->GetTransform());
    caption.AddComponent<Engine::RectTransform>();
    caption.AddComponent<Engine::Image>();
    caption.AddComponent<Engine::CanvasGroup>();
    auto& nearMiss = scene.cars[0]->AddComponent<NearMissController>();
    // With a single image in the list, whichever one is picked must be this one.
    nearMiss.nearMissImages = {Engine::Ref<Engine::Image>(caption.GetComponent<Engine::Image>())};
    nearMiss.UICanvas = Engine::Ref<Engine::Canvas>(scene.canvas->GetComponent<Engine::Canvas>());
    // A road user walks across the front of the standing vehicle, through the zone and out.
    Engine::GameObject& passer = scene.rt->CreateObject("Passer");
    passer.SetTag(tag);
    // At z 23.5 the passer is inside the zone but clear of the car's front at z 22: even the
    // startle sphere of radius 1 reaches back just to 22.5. A path closer to the car could turn
    // the near miss into a crash.
    passer.GetTransform().SetPosition({-5, 0, 23.5f});
    passer.AddComponent<Engine::Rigidbody>().isKinematic = true;
    passer.AddComponent<Engine::SphereCollider>().radius = 0.4f;
    if (startleTrigger) {
      auto& startle = passer.AddComponent<Engine::SphereCollider>();
      startle.radius = 1.0f;
      startle.isTrigger = true;
    }
    for (int frame = 0; frame < 60; ++frame) {
      // Sixty steps of a sixth of a unit lead from x -5 to x 5. At both ends even the larger
      // sphere lies outside the zone, so the passer enters and leaves it completely.
      passer.GetTransform().SetPosition(passer.GetTransform().Position() + Vector3{10.0f / 60.0f, 0, 0});
      scene.rt->Step(kDt);
    }
    const auto copies = static_cast<int>(scene.canvas->GetTransform().ChildCount()) - 4;  // three buttons, the source
    EXPECT_EQ(copies, captions);
    // Without a copy there is no child at index 4, so the checks below must be skipped.
    if (captions == 0) continue;
    Engine::GameObject& copy = scene.canvas->GetTransform().GetChild(4)->GetGameObject();
    // The car received no command and stands still, so its screen point can be taken before the
    // wait and compared afterwards.
    Engine::Vector3 screen = Engine::Camera::Main()->WorldToScreenPoint(scene.cars[0]->GetTransform().Position());
    scene.Run(3.0);
    EXPECT_NEAR(copy.GetTransform().Position().x, screen.x, 1e-3);
    EXPECT_NEAR(copy.GetTransform().Position().y, screen.y + 50.0f, 1e-3) << "risen after fading";
    EXPECT_EQ(copy.GetComponent<Engine::CanvasGroup>()->Alpha(), 0.0f);
    EXPECT_EQ(scene.events, std::vector<std::string>{}) << "a near miss is no crash";
  }
}

// The bulldozer hint: blinks from either end value and closes on the first of its three causes.
struct HintCase {
  const char* name;
  float startAlpha;
  std::string cause;  // "bulldozer", "failed", "success" or "" (none)
};
void PrintTo(const HintCase& c, std::ostream* os) { *os << c.name; }

class BulldozerHint : public ::testing::TestWithParam<HintCase> {};

TEST_P(BulldozerHint, BlinksUntilTheBulldozerIsGoneOrTheLevelEnds) {
  const HintCase& c = GetParam();
  auto rt = MakeRuntime();
  rt->CreateObject("Level").AddComponent<LevelController>();
  Engine::GameObject& canvas = rt->CreateObject("Canvas");
  canvas.AddComponent<Engine::Canvas>();
  Engine::GameObject& hint = rt->CreateObject("Hint", &canvas.GetTransform());
  hint.AddComponent<Engine::RectTransform>();
  auto& image = hint.AddComponent<Engine::Image>();
  auto& group = hint.AddComponent<Engine::CanvasGroup>();
  // Must be set before the first step, because the direction of the first fade depends on the
  // opacity found then.
  group.SetAlpha(c.startAlpha);
  Engine::GameObject& dozer = rt->CreateObject("Bulldozer");
  // The component sits on its own object rather than on the hint, so hiding the hint does not
  // deactivate it, and its enabled flag can be checked separately.
  auto& tutorial = rt->CreateObject("Tutorial").AddComponent<CheckBullDozerTutorial>();
  tutorial.tutorial = Engine::Ref<Engine::Image>(&image);
  tutorial.bullDozer = Engine::Ref<Engine::GameObject>(&dozer);
  rt->Step(kDt);
  const float first = group.Alpha();
  // A full blink: 0.75 s towards the far end, 0.75 s back.
  std::vector<float> samples;
  for (int frame = 1; frame < 90; ++frame) {
    rt->Step(kDt);
    // The step before the loop was the first frame, so 44 and 89 here are the 45th and 90th: the
    // ends of the first and second fade.
    if (frame == 44 || frame == 89) samples.push_back(group.Alpha());
  }
  // A fade lasts 45 frames; a new one starts in the frame after the opacity reached its end.
  const float far = c.startAlpha == 0.0f ? 1.0f : 0.0f;
  if (c.startAlpha == 0.0f)
    EXPECT_GT(first, 0.0f);
  else
    EXPECT_LT(first, 1.0f);
  // Spread evenly, a fade changes the opacity by 1/45, about 0.022, per frame, so 0.05 allows for
  // a shift of up to two frames at the turning point.
  EXPECT_NEAR(samples[0], far, 0.05f);
  EXPECT_NEAR(samples[1], c.startAlpha, 0.05f);
  // The two cases without a cause end here, having checked the blink from each end value.
  if (c.cause.empty()) return;
  if (c.cause == "bulldozer") dozer.SetActive(false);
  // The level events are raised by hand, so no vehicles are needed to win or lose. A single step
  // must then be enough to hide the hint and switch the component off.
  if (c.cause == "failed") LevelController::Instance()->LevelFailed.Invoke();
  if (c.cause == "success") LevelController::Instance()->LevelSuccess.Invoke();
  rt->Step(kDt);
  EXPECT_FALSE(hint.ActiveSelf());
  EXPECT_FALSE(tutorial.IsEnabled());
}

// The cases with a cause start from different opacities, so closing is tried on a hint that began
// dark as well as on one that began fully visible.
INSTANTIATE_TEST_SUITE_P(Causes, BulldozerHint,
                         ::testing::Values(HintCase{"FromZero", 0.0f, ""}, HintCase{"FromOne", 1.0f, ""},
                                           HintCase{"BulldozerGone", 0.0f, "bulldozer"},
                                           HintCase{"LevelFailed", 1.0f, "failed"},
                                           HintCase{"LevelSuccess", 0.0f, "success"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace TrafficTest
