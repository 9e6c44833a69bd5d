// Self-driving vehicles: routes (a single waypoint, waypoints at other heights, a turn that
// lags the move), stopping and resuming, and crashes by the other party's tag.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/traffic/road/wheel_controller.h"
#include "game/traffic/self_driving/self_control_vehicle_accident_controller.h"
#include "tests/game/traffic/traffic_scene.h"

namespace TrafficTest {
namespace {

using Engine::Quaternion;
using Engine::Vector3;
using Vehicles::SelfControlVehicles::SelfControlVehicleMovement;
using Vehicles::SelfControlVehicles::SelfControlVehicleSettings;

// A driving car at the origin facing +z, speed 5 units/s and 50 degrees/s of turn, with a wheel
// spinner, on a route of markers at `points` (headings `yaws`, degrees).
struct Drive {
  std::unique_ptr<Engine::Runtime> rt = MakeRuntime(0.1);
  Engine::GameObject* car = nullptr;
  SelfControlVehicleMovement* movement = nullptr;
  Vehicles::Wheels::WheelController* wheels = nullptr;

  Drive(const std::vector<Vector3>& points, const std::vector<float>& yaws = {}) {
    car = &MakeCar(*rt, "Car", {0, 0, 0});
    wheels = &car->AddComponent<Vehicles::Wheels::WheelController>();
    wheels->SetEnabled(false);
    movement = car->GetComponent<SelfControlVehicleMovement>();
    movement->vehicleSettings = std::make_shared<SelfControlVehicleSettings>(5.0f, 0.5f);
    for (std::size_t i = 0; i < points.size(); ++i) {
      Engine::GameObject& marker = rt->CreateObject("Waypoint " + std::to_string(i));
      marker.GetTransform().SetPosition(points[i]);
      marker.GetTransform().SetRotation(Quaternion::Euler(0, i < yaws.size() ? yaws[i] : 0, 0));
      movement->destinations.emplace_back(&marker);
    }
    movement->SetEnabled(true);
  }
  Vector3 Position() const { return car->GetTransform().Position(); }
};

// Each route ends with the car deactivated on its last marker after the given number
// of 0.1 s frames; along the way it passes the listed points.
struct RouteCase {
  const char* name;
  std::vector<Vector3> points;
  int framesToEnd;
  Vector3 afterFirstFrame;
};

class RouteTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteTest, DrivesToTheLastWaypointAndVanishes) {
  const RouteCase& c = GetParam();
  Drive d(c.points);
  d.rt->Step(0.1);
  EXPECT_LT((d.Position() - c.afterFirstFrame).Magnitude(), 1e-5f);
  for (int frame = 2; frame < c.framesToEnd; ++frame) {
    d.rt->Step(0.1);
    ASSERT_TRUE(d.car->ActiveSelf()) << "gone early, frame " << frame;
  }
  d.rt->Step(0.1);
  EXPECT_FALSE(d.car->ActiveSelf());
  // Arrival is "approximately equal" (a millionth of the larger magnitude), so the last step
  // may stop a rounding error short.
  EXPECT_LT((d.Position() - c.points.back()).Magnitude(), 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Vehicles, RouteTest,
                         ::testing::Values(
                             // 2 units at 0.5 per frame: four frames.
                             RouteCase{"SingleWaypoint", {{0, 0, 2}}, 4, {0, 0, 0.5f}},
                             // A marker straight above counts as reached in the first frame (x and z match), after
                             // one 0.5 step up; the car then heads for the next one, 2.06 units away, and sinks
                             // back to 0 on the way.
                             RouteCase{"WaypointAbove", {{0, 3, 0}, {0, 0, 2}}, 6, {0, 0.5f, 0}},
                             // A marker up a slope: the move is three-dimensional, 5 units in ten frames.
                             RouteCase{"WaypointUpASlope", {{0, 3, 4}}, 10, {0, 0.3f, 0.4f}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The turn and the move are independent: a marker 1 unit ahead with a heading of 90 degrees
// is reached in two frames, while the car has turned only 10 of its 90 degrees.
TEST(Vehicles, TurnLagsTheMove) {
  Drive d({{0, 0, 1}, {0, 0, 50}}, {90, 90});
  d.rt->StepFrames(2, 0.1);
  EXPECT_EQ(d.movement->destinationIndex, 1);
  EXPECT_NEAR(Quaternion::Angle(d.car->GetTransform().Rotation(), Quaternion::Identity()), 10.0f, 0.05f);
  d.rt->StepFrames(20, 0.1);
  EXPECT_NEAR(Quaternion::Angle(d.car->GetTransform().Rotation(), Quaternion::Euler(0, 90, 0)), 0.0f, 0.05f);
}

// keepMoving off stops the car and its wheels at once; on again, it resumes toward the same
// waypoint.
TEST(Vehicles, KeepMovingStopsAndResumes) {
  Drive d({{0, 0, 10}});
  d.rt->StepFrames(4, 0.1);
  ASSERT_TRUE(d.wheels->IsEnabled());
  d.movement->keepMoving(false);
  d.rt->Step(0.1);
  const Vector3 stopped = d.Position();
  EXPECT_NEAR(stopped.z, 2.0f, 1e-5f);
  EXPECT_FALSE(d.wheels->IsEnabled());
  d.rt->StepFrames(10, 0.1);
  EXPECT_EQ(d.Position(), stopped);
  d.movement->keepMoving(true);
  d.rt->Step(0.1);
  EXPECT_NEAR(d.Position().z, 2.5f, 1e-5f);
  EXPECT_TRUE(d.wheels->IsEnabled());
  EXPECT_EQ(d.movement->destinationIndex, 0);
}

// A crash stops the car where it is and shows its emoji and smoke, for the three road-user
// tags; any other tag leaves it driving.
struct CrashCase {
  const char* tag;
  bool crashes;
};

class CrashTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashTest, StopsOnlyForRoadUsers) {
  const CrashCase c = GetParam();
  Drive d({{0, 0, 30}});
  auto& accident = d.car->AddComponent<Vehicles::SelfControlVehicles::SelfControlVehicleAccidentController>();
  Engine::GameObject& emoji = d.rt->CreateObject("Emoji", &d.car->GetTransform());
  Engine::GameObject& smoke = d.rt->CreateObject("Smoke", &d.car->GetTransform());
  emoji.SetActive(false);
  smoke.SetActive(false);
  accident.emoji = Engine::Ref<Engine::GameObject>(&emoji);
  accident.smoke = Engine::Ref<Engine::GameObject>(&smoke);
  // Something standing in the road 6 units ahead.
  Engine::GameObject& other = MakeCar(*d.rt, "Other", {0, 0, 6});
  other.SetTag(c.tag);

  d.rt->StepFrames(30, 0.1);
  const bool stopped = !d.movement->IsEnabled();
  EXPECT_EQ(stopped, c.crashes);
  EXPECT_EQ(emoji.ActiveSelf(), c.crashes);
  EXPECT_EQ(smoke.ActiveSelf(), c.crashes);
  EXPECT_EQ(!d.wheels->IsEnabled(), c.crashes);
  if (c.crashes) {
    // Stopped at first touch: front bumper (z + 2) against the other's rear (6 - 2).
    EXPECT_NEAR(d.Position().z, 2.0f, 0.5f + 1e-4f);
  } else {
    EXPECT_GT(d.Position().z, 10.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(Vehicles, CrashTest,
                         ::testing::Values(CrashCase{"Car", true}, CrashCase{"Bulldozer", true},
                                           CrashCase{"Pedestrian", true}, CrashCase{"Untagged", false},
                                           CrashCase{"Player", false}),
                         [](const auto& info) { return std::string(info.param.tag); });

}  // namespace
}  // namespace TrafficTest
