// The road light: its phase sequence frame by frame, the release of one vehicle per green in
// the phase's first frame, and the queue sliding up to the stop line.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/game/traffic/traffic_scene.h"

namespace TrafficTest {
namespace {

using Engine::Vector3;

// The lamps after each frame, one letter per frame ("-": all dark), for durations that frames
// of 0.25 s meet exactly; with a car queued, the frame that releases it.
struct CycleCase {
  const char* name;
  float red, yellow, green;
  int frames;
  const char* lamps;
  int releaseFrame;  // 0: no car queued
};

class LightCycleTest : public ::testing::TestWithParam<CycleCase> {};

TEST_P(LightCycleTest, RunsItsPhasesFromTheFirstFrame) {
  const CycleCase c = GetParam();
  auto rt = MakeRuntime(0.25);
  std::vector<Vector3> queue;
  if (c.releaseFrame > 0) queue.push_back({0, 0, 0});
  LightRig rig = MakeLight(*rt, c.red, c.yellow, c.green, queue);
  std::string seen;
  int releasedIn = 0;
  for (int frame = 1; frame <= c.frames; ++frame) {
    rt->Step(0.25);
    const std::string lamps = rig.Lamps();
    seen += lamps.size() == 1 ? lamps : "[" + lamps + "]";
    if (c.releaseFrame > 0 && releasedIn == 0 && rig.Released(0)) releasedIn = frame;
  }
  EXPECT_EQ(seen, c.lamps);
  EXPECT_EQ(releasedIn, c.releaseFrame);
}

INSTANTIATE_TEST_SUITE_P(Lights, LightCycleTest,
                         ::testing::Values(
                             // Red ends in frame 4 and yellow shows; yellow ends in frame 5, where green already
                             // shows; the yellow after green ends in frame 9, which shows nothing; red from frame 10.
                             CycleCase{"EmptyQueue", 1.0f, 0.5f, 1.0f, 12, "RRRYGGGY-RRR", 0},
                             // Red and yellow of zero: red, yellow and the first green step (with the release) all
                             // run in frame 1; green ends in frame 2 through a zero yellow into red.
                             CycleCase{"ZeroRedAndYellow", 0.0f, 0.0f, 0.5f, 6, "G-G-G-", 1},
                             // A green shorter than a frame still releases the car: the release comes before the
                             // timer test, in frame 3, which ends green and shows the yellow after it.
                             CycleCase{"GreenShorterThanAFrame", 0.5f, 0.5f, 0.1f, 8, "RYY-RYY-", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// A queue of two: the first green releases the front car in its first frame; the second car
// slides to the stop line at 2 units per second and stops exactly on it; the next green
// releases it; the third green releases nothing.
TEST(LightQueue, QueueOfTwoMovesUpAndEmpties) {
  auto rt = MakeRuntime(0.1);
  // Spacing 3.95: the last slide step of 0.2 covers the remaining 0.15 and lands exactly.
  LightRig rig = MakeLight(*rt, 1.0f, 0.5f, 1.0f, {{0, 0, 0}, {0, 0, -3.95f}});
  std::vector<std::string> events;
  std::string lastLamps;
  for (int frame = 1; frame <= 80; ++frame) {
    rt->Step(0.1);
    const std::string lamps = rig.Lamps();
    if (lamps == "G" && lastLamps != "G") {
      std::string e = "green@" + std::to_string(frame);
      for (std::size_t i = 0; i < rig.cars.size(); ++i)
        if (rig.Released(i)) e += " car" + std::to_string(i + 1);
      events.push_back(e);
    }
    lastLamps = lamps;
    // The second car stands still until the front one has gone.
    if (!rig.Released(0)) {
      ASSERT_EQ(rig.cars[1]->GetTransform().Position(), (Vector3{0, 0, -3.95f}));
    }
  }
  // Red ends in frame 10, whose yellow is the first of five; green begins in frame 14 and a
  // cycle lasts 27 frames.
  EXPECT_EQ(events, (std::vector<std::string>{"green@14 car1", "green@41 car1 car2", "green@68 car1 car2"}));
  EXPECT_EQ(rig.cars[1]->GetTransform().Position(), (Vector3{0, 0, 0}));
  EXPECT_TRUE(rig.light->selfControlVehicles.empty());
}

// A queue of one vehicle has no spacing: it stands where it is until the first green
// releases it, and nothing slides.
TEST(LightQueue, QueueOfOneIsReleasedByTheFirstGreen) {
  auto rt = MakeRuntime(0.1);
  LightRig rig = MakeLight(*rt, 1.0f, 0.5f, 1.0f, {{3, 0, 7}});
  for (int frame = 1; frame <= 13; ++frame) {
    rt->Step(0.1);
    ASSERT_FALSE(rig.Released(0)) << "frame " << frame;
  }
  rt->Step(0.1);
  EXPECT_TRUE(rig.Released(0));
  EXPECT_EQ(rig.light->vehicleDistance, Vector3::Zero());
  EXPECT_EQ(rig.cars[0]->GetTransform().Position(), (Vector3{3, 0, 7}));
}

// Three in a row: while the front car closes the gap, each follower keeps one spacing behind
// the car ahead, all at 2 units per second, and they stop together.
TEST(LightQueue, FollowersMoveUpWithTheFrontCar) {
  auto rt = MakeRuntime(0.1);
  LightRig rig = MakeLight(*rt, 0.0f, 0.0f, 10.0f, {{0, 0, 0}, {0, 0, -5}, {0, 0, -10}});
  rt->Step(0.1);  // releases car 1 at once
  ASSERT_TRUE(rig.Released(0));
  rt->Step(0.1);
  EXPECT_NEAR(rig.cars[1]->GetTransform().Position().z, -4.8f, 1e-5f);
  EXPECT_NEAR(rig.cars[2]->GetTransform().Position().z, -9.8f, 1e-5f);
  rt->StepFrames(40, 0.1);
  const float front = rig.cars[1]->GetTransform().Position().z;
  EXPECT_NEAR(front, 0.0f, 0.1f + 1e-5f);
  EXPECT_NEAR(rig.cars[2]->GetTransform().Position().z - front, -5.0f, 1e-4f);
  EXPECT_FALSE(rig.Released(1)) << "one vehicle per green";
}

// ---- steady traffic: several releases per green, and finished cars queue up again ----

struct SteadyCase {
  const char* name;
  float interval, stop;
  std::vector<int> releaseFrames;  // frames of the first green (from 10, 0.1 s each) that release
};

void PrintTo(const SteadyCase& c, std::ostream* os) { *os << c.name; }

class SteadyTraffic : public ::testing::TestWithParam<SteadyCase> {};

TEST_P(SteadyTraffic, ReleasesThroughTheGreenButNotInItsLastSeconds) {
  const SteadyCase& c = GetParam();
  auto rt = MakeRuntime(0.1);
  // Red 1 s: its tenth frame ends it and, without a yellow, takes the first green step (3 s).
  LightRig rig = MakeLight(*rt, 1.0f, 0.0f, 3.0f, {{0, 0, 0}, {0, 0, -5}, {0, 0, -10}, {0, 0, -15}, {0, 0, -20}});
  rig.light->releaseInterval = c.interval;
  rig.light->releaseStopSeconds = c.stop;
  std::vector<int> released;
  std::size_t queued = rig.light->selfControlVehicles.size();
  for (int frame = 1; frame <= 45; ++frame) {
    rt->Step(0.1);
    if (rig.light->selfControlVehicles.size() < queued) released.push_back(frame);
    queued = rig.light->selfControlVehicles.size();
  }
  EXPECT_EQ(released, c.releaseFrames);
}

INSTANTIATE_TEST_SUITE_P(
    Releases, SteadyTraffic,
    ::testing::Values(SteadyCase{"OnePerGreen", 0.0f, 0.0f, {10}},
                      // One second apart from the first release; the green is over before a fourth.
                      SteadyCase{"EverySecond", 1.0f, 0.0f, {10, 20, 30}},
                      // The last second of green releases nothing.
                      SteadyCase{"EverySecondButTheLast", 1.0f, 1.0f, {10, 20}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SteadyTraffic, AFinishedCarJoinsTheBackOfTheQueueAndACrashedOneDoesNot) {
  auto rt = MakeRuntime(0.1);
  LightRig rig = MakeLight(*rt, 0.0f, 0.0f, 10.0f, {{0, 0, 0}, {0, 0, -5}, {0, 0, -10}});
  rig.light->recycleVehicles = true;
  rig.light->releaseInterval = 0.5f;
  rt->StepFrames(6, 0.1);  // releases car 1 at once and car 2 half a second later
  ASSERT_TRUE(rig.Released(0));
  ASSERT_TRUE(rig.Released(1));
  auto* movement = rig.cars[0]->GetComponent<Vehicles::SelfControlVehicles::SelfControlVehicleMovement>();
  movement->destinationIndex = 3;
  rig.cars[0]->SetActive(false);  // car 1 drove its route to the end
  rig.cars[1]->GetComponent<Vehicles::SelfControlVehicles::SelfControlVehicleMovement>()->SetEnabled(false);
  rt->Step(0.1);  // car 2 stands crashed on the road: it stays where it is
  ASSERT_EQ(rig.light->selfControlVehicles.size(), 2u);
  EXPECT_EQ(rig.light->selfControlVehicles[0].Get(), rig.cars[2]);
  EXPECT_EQ(rig.light->selfControlVehicles[1].Get(), rig.cars[0]);
  EXPECT_TRUE(rig.cars[0]->ActiveSelf());
  EXPECT_FALSE(rig.Released(0)) << "waits for its light again";
  EXPECT_EQ(movement->destinationIndex, 0);
  // One spacing behind the car ahead of it in the queue.
  EXPECT_NEAR(rig.cars[0]->GetTransform().Position().z - rig.cars[2]->GetTransform().Position().z, -5.0f, 0.25f);
}

}  // namespace
}  // namespace TrafficTest
