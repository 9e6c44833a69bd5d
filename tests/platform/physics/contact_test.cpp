// Contact events frame by frame: which hooks reach which objects, once, in which order.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/log.h"
#include "tests/platform/physics/physics_scene.h"

namespace Engine::testing {
namespace {

using Log = std::vector<std::string>;
/// Actions to run before stepping a given frame (1-based).
using Script = std::map<int, std::vector<std::function<void()>>>;

// One row of the table: build fills a fresh runtime, and may queue timed actions in the script,
// then the test steps the given number of frames and compares the whole log with expected. A frame
// is one 0.02 s step, so 120 frames cover 2.4 s and carry a car at 5 units per second from x = -5
// to x = 7.
struct ContactCase {
  std::string name;
  std::function<void(Runtime&, Log&, Script&)> build;
  int frames;
  Log expected;

  // GoogleTest finds this by argument-dependent lookup and prints the case name in failures
  // instead of the raw bytes of the struct.
  friend void PrintTo(const ContactCase& c, std::ostream* os) { *os << c.name; }
};

/// A kinematic car (box 1 x 1 x 1) driving along +x from `x` at 5 units per second.
GameObject& DrivingCar(Runtime& rt, Log& log, const std::string& name, Vector3 start, float speed = 5) {
  GameObject& car = MakeObject(rt, name, start, "Car");
  // The zone and the walls have no body, so the car has to bring one; a pair with no body on
  // either side raises no hook.
  AddBody(car, /*kinematic=*/true);
  AddBox(car, {1, 1, 1});
  car.AddComponent<ContactRecorder>(log);
  // A speed of 0 parks the car, which the cases that start inside the zone use.
  car.AddComponent<Mover>().velocity = {speed, 0, 0};
  return car;
}

/// A static trigger zone 2 x 2 x 2 at the origin.
GameObject& Zone(Runtime& rt, Log& log) {
  GameObject& zone = MakeObject(rt, "Zone", {0, 0, 0}, "Zone");
  // The faces lie at -1 and 1, so a car with half-width 0.5 overlaps the zone while its centre is
  // between x = -1.5 and x = 1.5.
  AddBox(zone, {2, 2, 2}, /*trigger=*/true);
  zone.AddComponent<ContactRecorder>(log);
  return zone;
}

/// Switches its object's first collider off when anything enters it (a one-shot zone).
class DisableColliderOnEnter : public Component {
 public:
  void OnTriggerEnter(Collider&) override { GetComponent<Collider>()->SetEnabled(false); }
};

// The order matters because whole logs are compared: the zone hears of the car before the car
// hears of the zone.
const Log kZoneCarEnter = {"Zone enter Car [Car]", "Car enter Zone [Zone]"};
const Log kZoneCarEnterExit = {"Zone enter Car [Car]", "Car enter Zone [Zone]", "Zone exit Car [Car]",
                               "Car exit Zone [Zone]"};

std::vector<ContactCase> Cases() {
  return {
      {"CarThroughTriggerZone",
       [](Runtime& rt, Log& log, Script&) {
         Zone(rt, log);
         // At 0.1 units per frame the car reaches the zone around frame 35 and leaves it around
         // frame 65, well inside the 120 frames.
         DrivingCar(rt, log, "Car", {-5, 0, 0});
       },
       120, kZoneCarEnterExit},
      {"SolidBodiesCollideOnce",
       [](Runtime& rt, Log& log, Script&) {
         for (float side : {-1.0f, 1.0f}) {
           // A starts at x = -3 and B at x = 3. Their different tags show that each side is given
           // the other object and not itself.
           GameObject& ball = MakeObject(rt, side < 0 ? "A" : "B", {3 * side, 0, 0}, side < 0 ? "Car" : "Pedestrian");
           AddSphere(ball, 0.5f);
           // The balls close a surface gap of 5 units at 6 units per second and meet after about
           // 42 frames. Without gravity they stay on one line, and the frames after the impact
           // must add no second hit.
           AddBody(ball, false, /*gravity=*/false).velocity = {-3 * side, 0, 0};
           ball.AddComponent<ContactRecorder>(log);
         }
       },
       100,
       {"A hit B [Pedestrian]", "B hit A [Car]"}},
      {"PairWithoutRigidBodyGivesNothing",
       [](Runtime& rt, Log& log, Script&) {
         Zone(rt, log);
         GameObject& block = MakeObject(rt, "Block", {-5, 0, 0}, "Car");
         AddBox(block, {1, 1, 1});
         block.AddComponent<ContactRecorder>(log);
         // The block is moved through both the zone and the wall by its transform alone. No object
         // here has a Rigidbody, so neither trigger nor collision hooks may fire.
         block.AddComponent<Mover>().velocity = {5, 0, 0};
         GameObject& wall = MakeObject(rt, "Wall", {0, 0, 0});
         AddBox(wall, {1, 3, 3});
         wall.AddComponent<ContactRecorder>(log);
       },
       120,
       {}},
      {"KinematicCarHitsStaticWall",
       [](Runtime& rt, Log& log, Script&) {
         GameObject& wall = MakeObject(rt, "Wall", {0, 0, 0}, "Wall");
         AddBox(wall, {1, 3, 3});
         wall.AddComponent<ContactRecorder>(log);
         // The car touches the wall when its centre reaches x = -1, around frame 40. A kinematic
         // body against a collider without a body still counts as a collision, reported once to
         // each side.
         DrivingCar(rt, log, "Car", {-5, 0, 0});
       },
       120,
       {"Wall hit Car [Car]", "Car hit Wall [Wall]"}},
      {"DisabledColliderGivesNothing",
       [](Runtime& rt, Log& log, Script&) {
         // Switched off before the first step, so the zone never takes part in a contact.
         Zone(rt, log).GetComponent<Collider>()->SetEnabled(false);
         DrivingCar(rt, log, "Car", {-5, 0, 0});
       },
       120,
       {}},
      {"DeactivatingMidContactEndsSilently",
       [](Runtime& rt, Log& log, Script& script) {
         Zone(rt, log);
         GameObject& car = DrivingCar(rt, log, "Car", {0, 0, 0}, 0);
         // The capture binds to the object itself and not to a local of this lambda, so the action
         // can still run after build has returned. Deactivating the car inside the zone must not
         // produce exit hooks.
         script[10].push_back([&car] { car.SetActive(false); });
         // The car is moved out of the zone while inactive, so that waking it at frame 30 finds no
         // overlap. Neither a late exit nor a new enter may appear, which leaves just the first
         // pair of lines.
         script[20].push_back([&car] { car.GetTransform().SetPosition({20, 0, 0}); });
         script[30].push_back([&car] { car.SetActive(true); });
       },
       40, kZoneCarEnter},
      {"ReenabledInsideEntersAgain",
       [](Runtime& rt, Log& log, Script& script) {
         Collider& zone = *Zone(rt, log).GetComponent<Collider>();
         DrivingCar(rt, log, "Car", {0, 0, 0}, 0);
         // Disabling the collider forgets the contact without an exit. When it comes back on at
         // frame 20 with the car still inside, the overlap counts as new and both sides get a
         // second enter.
         script[10].push_back([&zone] { zone.SetEnabled(false); });
         script[20].push_back([&zone] { zone.SetEnabled(true); });
       },
       30,
       {"Zone enter Car [Car]", "Car enter Zone [Zone]", "Zone enter Car [Car]", "Car enter Zone [Zone]"}},
      {"ChildColliderAlsoReachesBodyObject",
       [](Runtime& rt, Log& log, Script&) {
         Zone(rt, log);
         GameObject& car = MakeObject(rt, "Car", {-5, 0, 0}, "Car");
         // The body sits on the parent and the only box on the child. The zone hears once, about
         // the collider's object Bumper, while the enter and exit hooks go to both Bumper and the
         // body's object Car.
         AddBody(car, true);
         car.AddComponent<ContactRecorder>(log);
         car.AddComponent<Mover>().velocity = {5, 0, 0};
         GameObject& bumper = MakeObject(rt, "Bumper", {-5, 0, 0}, "Car", "Default", &car.GetTransform());
         AddBox(bumper, {1, 1, 1});
         bumper.AddComponent<ContactRecorder>(log);
       },
       120,
       {"Zone enter Bumper [Car]", "Bumper enter Zone [Zone]", "Car enter Zone [Zone]", "Zone exit Bumper [Car]",
        "Bumper exit Zone [Zone]", "Car exit Zone [Zone]"}},
      {"OneShotTriggerTellsOnlyTheFirstOfTwoEntrants",
       [](Runtime& rt, Log& log, Script&) {
         // Zone adds its recorder first, so the zone's line is written as well as the collider
         // switched off. CarA still gets its own enter for the pair being delivered, but the pair
         // with CarB must then be dropped.
         Zone(rt, log).AddComponent<DisableColliderOnEnter>();
         // The cars span z from 0.1 to 1.1 and from -1.1 to -0.1, so they miss each other but
         // reach the zone in the same frame. That makes the handler for CarA run while CarB's
         // contact is due too.
         DrivingCar(rt, log, "CarA", {-5, 0, 0.6f});
         DrivingCar(rt, log, "CarB", {-5, 0, -0.6f});
       },
       120,
       {"Zone enter CarA [Car]", "CarA enter Zone [Zone]"}},
      {"ABodysOwnCollidersNeverMeet",
       [](Runtime& rt, Log& log, Script&) {
         GameObject& car = MakeObject(rt, "Car", {0, 0, 0}, "Car");
         AddBody(car, true);
         AddBox(car, {1, 1, 1});
         // This trigger overlaps the car's box and the child's box, and the two boxes overlap each
         // other. All three belong to the one body on Car, so no pair among them may report.
         AddSphere(car, 1, /*trigger=*/true);
         car.AddComponent<ContactRecorder>(log);
         GameObject& child = MakeObject(rt, "Door", {0.2f, 0, 0}, "Car", "Default", &car.GetTransform());
         AddBox(child, {1, 1, 1});
         child.AddComponent<ContactRecorder>(log);
       },
       20,
       {}},
      {"LandingOnFloorHitsOnceThenRests",
       [](Runtime& rt, Log& log, Script&) {
         // A box 1 high centred at y = -0.5 puts the floor's top at y = 0. The ball's underside
         // starts at 2.5, and the run of six seconds leaves a long rest in which no further hit
         // may be logged.
         GameObject& floor = MakeObject(rt, "Floor", {0, -0.5f, 0}, "Ground");
         AddBox(floor, {20, 1, 20});
         floor.AddComponent<ContactRecorder>(log);
         GameObject& ball = MakeObject(rt, "Ball", {0, 3, 0}, "Ball");
         AddSphere(ball, 0.5f);
         AddBody(ball);
         ball.AddComponent<ContactRecorder>(log);
       },
       300,
       {"Floor hit Ball [Ball]", "Ball hit Floor [Ground]"}},
      {"FallingThroughTriggerIsNotBlocked",
       [](Runtime& rt, Log& log, Script&) {
         // The plane catches the ball far below the zone. It is not an object with a recorder, and
         // landing on it must add no line to the ball's log.
         rt.GetService<PhysicsWorld>().SetGroundPlane(true, -10);
         Zone(rt, log);
         GameObject& ball = MakeObject(rt, "Ball", {0, 3, 0}, "Ball");
         AddSphere(ball, 0.5f);
         AddBody(ball);
         ball.AddComponent<ContactRecorder>(log);
       },
       200,
       {"Zone enter Ball [Ball]", "Ball enter Zone [Zone]", "Zone exit Ball [Ball]", "Ball exit Zone [Zone]"}},
  };
}

class ContactTest : public ::testing::TestWithParam<ContactCase> {};

TEST_P(ContactTest, GivesExactlyTheseHooks) {
  const ContactCase& c = GetParam();
  Runtime rt;
  // The physics step is set equal to the frame length, so each Step call runs one physics step and
  // frame numbers in the script match steps.
  rt.SetFixedDeltaTime(static_cast<float>(kStep));
  Log log;
  Script script;
  c.build(rt, log, script);
  for (int frame = 1; frame <= c.frames; ++frame) {
    // Actions run before the step, so a change made for frame 10 is already in force when that
    // frame's contacts are worked out. Indexing adds an empty list for frames without actions,
    // which then does nothing.
    for (auto& action : script[frame]) action();
    rt.Step(kStep);
  }
  // Comparing the full log catches missing, repeated, extra and reordered hooks alike.
  EXPECT_EQ(log, c.expected);
}

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Physics, ContactTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// What each side of a collision learns about the other: the body's object for a collider on a
// child, the body, the velocities as they met and the way it is pushed.
TEST(CollisionReport, EachSideSeesTheOtherBodyAndItsMotion) {
  Runtime rt;
  rt.SetFixedDeltaTime(static_cast<float>(kStep));
  Log log;
  GameObject& wall = MakeObject(rt, "Wall", {3, 0, 0}, "Wall");
  auto& wallBox = AddBox(wall, {1, 3, 3});
  auto& wallRecorder = wall.AddComponent<ContactRecorder>(log);
  GameObject& truck = MakeObject(rt, "Truck", {0, 0, 0}, "Car");
  auto& body = AddBody(truck, false, /*gravity=*/false);
  // At 0.08 units per step the truck covers the 2 units to contact in about 25 of the 50 frames.
  // Gravity is off, so the motion and the contact normal stay along x.
  body.velocity = {4, 0, 0};
  auto& truckRecorder = truck.AddComponent<ContactRecorder>(log);
  GameObject& bumper = MakeObject(rt, "Bumper", {0, 0, 0}, "Car", "Default", &truck.GetTransform());
  // The bumper has no recorder, and the truck's recorder hears of the hit because the child's
  // collider belongs to the truck's body.
  auto& bumperSphere = AddSphere(bumper, 0.5f);

  rt.StepFrames(50, kStep);

  // Asserted first because the checks below read the collision each recorder kept from its single
  // hit.
  ASSERT_EQ(log, (Log{"Wall hit Truck [Car]", "Truck hit Wall [Wall]"}));
  const Collision& seenByWall = wallRecorder.last;
  EXPECT_EQ(seenByWall.collider, &bumperSphere);
  EXPECT_EQ(seenByWall.rigidbody, &body);
  EXPECT_EQ(seenByWall.transform, &truck.GetTransform());
  // Relative velocity is the other side's minus the receiver's own, taken before the impact stops
  // the truck: 4 - 0 for the wall and 0 - 4 for the truck.
  EXPECT_TRUE(Approximately(seenByWall.relativeVelocity, Vector3{4, 0, 0}));
  ASSERT_EQ(seenByWall.contacts.size(), 1u);
  // The normal points the way the receiver is pushed, here away from the truck, so the truck sees
  // the opposite sign.
  EXPECT_TRUE(Approximately(seenByWall.contacts[0].normal, Vector3{1, 0, 0}));
  // The wall's near face is at 3 - 0.5 = 2.5. One step moves the truck 0.08, so the tolerance of
  // 0.1 allows for the depth at which the contact is found.
  EXPECT_NEAR(seenByWall.contacts[0].point.x, 2.5f, 0.1f);
  EXPECT_EQ(seenByWall.contacts[0].thisCollider, &wallBox);

  const Collision& seenByTruck = truckRecorder.last;
  EXPECT_EQ(seenByTruck.collider, &wallBox);
  // The wall has no Rigidbody, so this is null, while gameObject still names the wall.
  EXPECT_EQ(seenByTruck.rigidbody, nullptr);
  EXPECT_EQ(seenByTruck.gameObject, &wall);
  EXPECT_TRUE(Approximately(seenByTruck.relativeVelocity, Vector3{-4, 0, 0}));
  EXPECT_TRUE(Approximately(seenByTruck.contacts[0].normal, Vector3{-1, 0, 0}));

  // The wall stopped the truck flush against it.
  EXPECT_NEAR(truck.GetTransform().Position().x, 2.0f, 1e-3f);
  EXPECT_NEAR(body.velocity.x, 0.0f, 1e-6f);
}

// A handler that throws is reported and does not keep the other side from hearing of it.
class ThrowingHandler : public Component {
 public:
  void OnTriggerEnter(Collider&) override { throw std::runtime_error("handler failed"); }
};

TEST(CollisionReport, ThrowingHandlerIsLoggedAndOthersStillRun) {
  LogCapture capture;
  Runtime rt;
  rt.SetFixedDeltaTime(static_cast<float>(kStep));
  Log log;
  // The recorder comes before the throwing component on the zone, so the zone's line is written
  // before the exception. The car's line then shows that delivery went on after it.
  Zone(rt, log).AddComponent<ThrowingHandler>();
  DrivingCar(rt, log, "Car", {0, 0, 0}, 0);
  rt.StepFrames(3, kStep);
  EXPECT_EQ(log, kZoneCarEnter);
  // The report joins the hook's name, the object's name and the text of the exception.
  EXPECT_TRUE(capture.Contains(LogKind::Exception, "OnTriggerEnter on 'Zone': handler failed"));
}

}  // namespace
}  // namespace Engine::testing
