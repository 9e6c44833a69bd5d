// Pedestrians in the junction fixture (tests/fixtures/traffic/scenes/junction.scene.json): the
// first car released hits the first pedestrian sent across, at about 3.7 s. Also a failure
// raised elsewhere, the stop zone, and the startled effect of a close pass.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/traffic/pedestrians/pedestrian_accident_controller.h"
#include "game/traffic/pedestrians/pedestrian_movement.h"
#include "game/traffic/pedestrians/pedestrian_pool_controller.h"
#include "game/traffic/pedestrians/stop_pedestrians.h"
#include "game/traffic/self_driving/crossing_stop_line.h"
#include "platform/animation/animator.h"
#include "platform/input/camera.h"
#include "platform/ui/canvas_group.h"
#include "tests/game/traffic/traffic_scene.h"

namespace TrafficTest {
namespace {

using Engine::Vector3;
using Pedestrians::PedestrianMovement;
using Pedestrians::PedestrianPoolController;
using Pedestrians::Accident::PedestrianAccidentController;

struct Junction {
  std::unique_ptr<Engine::Runtime> rt = MakeRuntime();
  int failures = 0;

  explicit Junction(std::uint64_t seed = 7) {
    LoadFixture(*rt, "junction.scene.json", seed);
    rt->Step(kDt);  // creation and before-first-frame hooks
    LevelController::Instance()->LevelFailed.Add([this] { ++failures; });
  }
  Engine::GameObject& Object(const std::string& name) const {
    Engine::GameObject* o = Named(*rt, name);
    if (!o) throw std::runtime_error("no object " + name);
    return *o;
  }
  Engine::Animator& AnimatorOf(const std::string& name) const { return *Object(name).GetComponent<Engine::Animator>(); }
  /// Steps until a failure has been raised (at most `seconds`).
  void StepUntilFailure(double seconds) {
    const double end = rt->Time().time + seconds;
    while (failures == 0 && rt->Time().time < end) rt->Step(kDt);
  }
  /// "Walk Idle Surprise" as 0/1 flags of the named pedestrian's animator.
  std::string Flags(const std::string& name) const {
    const Engine::Animator& a = AnimatorOf(name);
    return std::string(a.GetBool("Walk") ? "W" : "-") + (a.GetBool("Idle") ? "I" : "-") +
           (a.GetBool("Surprise") ? "S" : "-");
  }
};

// The hit: every effect of the accident, in one run.
TEST(PedestrianAccident, HitPedestrianFallsAsARagdollAndTheLevelIsLost) {
  Junction j;
  Engine::GameObject& victim = j.Object("Pedestrian A");
  auto* accident = victim.GetComponent<PedestrianAccidentController>();
  auto* pool = j.Object("Crossing").GetComponent<PedestrianPoolController>();
  j.StepUntilFailure(6.0);
  ASSERT_EQ(j.failures, 1) << "the first car should have hit pedestrian A";
  EXPECT_NEAR(j.rt->Time().time, 3.73, 0.05);

  // Movement, animator and its own (first) collider are off; the trigger stays.
  EXPECT_FALSE(victim.GetComponent<PedestrianMovement>()->IsEnabled());
  EXPECT_FALSE(victim.GetComponent<Engine::Animator>()->IsEnabled());
  EXPECT_FALSE(victim.GetComponent<Engine::CapsuleCollider>()->IsEnabled());
  // The emoji copy stands 2 units above the pedestrian, unturned, at the root.
  Engine::GameObject& emoji = j.Object("Hit Emoji");
  EXPECT_EQ(emoji.GetTransform().Parent(), nullptr);
  EXPECT_LT((emoji.GetTransform().Position() - (victim.GetTransform().Position() + Vector3{0, 2, 0})).Magnitude(),
            1e-4f);
  EXPECT_EQ(emoji.GetTransform().Rotation(), Engine::Quaternion::Identity());
  // Every ragdoll body falls under physics; the one the seeded source picks got the push.
  ASSERT_EQ(accident->RagdollsRigidbody.size(), 6u);
  for (const auto& body : accident->RagdollsRigidbody) EXPECT_FALSE(body->isKinematic);
  Engine::Random replay;
  replay.SetSeed(7);
  Engine::Rigidbody* pushed = accident->RagdollsRigidbody[static_cast<std::size_t>(replay.Range(0, 6))].Get();
  j.rt->Step(kDt);
  for (const auto& body : accident->RagdollsRigidbody) {
    if (body.Get() != pushed) {
      EXPECT_GT(pushed->velocity.Magnitude(), body->velocity.Magnitude());
    }
  }
  // Up and along the car's forward (+z).
  EXPECT_GT(pushed->velocity.y, 5.0f);
  EXPECT_GT(pushed->velocity.z, 5.0f);
  // The crossing froze as it was; the car that hit stopped with its emoji.
  EXPECT_FALSE(pool->IsEnabled());
  const bool red = pool->redLights->IsKeywordEnabled("_EMISSION");
  const bool green = pool->greenLights->IsKeywordEnabled("_EMISSION");
  // Pedestrian B was still waiting: the pool's failure callback stops it in surprise.
  EXPECT_EQ(j.Flags("Pedestrian B"), "-IS");
  j.rt->StepSeconds(3.0, kDt);
  EXPECT_EQ(pool->redLights->IsKeywordEnabled("_EMISSION"), red);
  EXPECT_EQ(pool->greenLights->IsKeywordEnabled("_EMISSION"), green);
  EXPECT_TRUE(j.Object("Crash Emoji").ActiveSelf());
  // The ragdoll has come down on the road in one piece.
  for (Engine::BallJoint* joint : victim.GetComponentsInChildren<Engine::BallJoint>())
    EXPECT_LT(joint->AnchorError(), 1e-2f) << joint->Name();
  for (Engine::Rigidbody* body : victim.GetComponentsInChildren<Engine::Rigidbody>()) {
    EXPECT_GT(body->GetTransform().Position().y, -0.01f) << body->Name();
    EXPECT_LT(body->GetTransform().Position().y, 1.0f) << body->Name();
  }
  EXPECT_EQ(j.failures, 1) << "LevelFailed once";
}

// The same seed makes the same accident: the ragdoll lands in the same pose.
TEST(PedestrianAccident, AFixedSeedRepeatsTheRun) {
  auto finalPoses = [](std::uint64_t seed) {
    Junction j(seed);
    j.StepUntilFailure(6.0);
    j.rt->StepSeconds(1.0, kDt);
    std::vector<Vector3> poses;
    for (Engine::Rigidbody* body : j.Object("Pedestrian A").GetComponentsInChildren<Engine::Rigidbody>())
      poses.push_back(body->GetTransform().Position());
    return poses;
  };
  EXPECT_EQ(finalPoses(11), finalPoses(11));
}

// A failure raised elsewhere (at 2 s: pedestrian A walks, B waits) stops only the waiting
// pedestrian; the one on the road walks on.
TEST(PedestrianPool, FailureElsewhereStopsOnlyTheWaiting) {
  Junction j;
  j.rt->StepSeconds(2.0 - kDt, kDt);
  ASSERT_EQ(j.Flags("Pedestrian A"), "W--");
  ASSERT_EQ(j.Flags("Pedestrian B"), "---");
  LevelController::Instance()->LevelFailed.Invoke();
  EXPECT_EQ(j.Flags("Pedestrian A"), "W--");
  EXPECT_EQ(j.Flags("Pedestrian B"), "-IS");
  EXPECT_FALSE(j.Object("Pedestrian B").GetComponent<PedestrianMovement>()->IsEnabled());
  const float x = j.Object("Pedestrian A").GetTransform().Position().x;
  j.rt->StepFrames(10, kDt);
  EXPECT_NEAR(j.Object("Pedestrian A").GetTransform().Position().x - x, 1.5f * 10 * kDt, 1e-3);
}

// The stop zone: a bulldozer driving through it changes nothing; the first car makes the
// bystanders stop in surprise and shows one caption at the zone's screen point, which rises
// and fades; the second car finds the zone switched off.
TEST(StopZone, IgnoresTheBulldozerAndFiresOnceForTheFirstCar) {
  Junction j;
  Engine::GameObject& dozer = j.rt->CreateObject("Dozer");
  dozer.SetTag("Bulldozer");
  dozer.GetTransform().SetPosition({-1.5f, 0.75f, -3});
  dozer.AddComponent<Engine::Rigidbody>().isKinematic = true;
  dozer.AddComponent<Engine::BoxCollider>();
  j.rt->StepFrames(10, kDt);
  dozer.SetActive(false);
  EXPECT_FALSE(j.Object("Exclaim").ActiveSelf());
  EXPECT_EQ(j.Flags("Bystander 1"), "---");
  Engine::Transform& canvas = j.Object("Canvas").GetTransform();
  ASSERT_EQ(canvas.ChildCount(), 1);

  j.rt->StepSeconds(3.2 - j.rt->Time().time, kDt);  // car 1 entered at about 3.06 s
  EXPECT_EQ(j.Flags("Bystander 1"), "--S");
  EXPECT_EQ(j.Flags("Bystander 2"), "--S");
  EXPECT_FALSE(j.Object("Bystander 2").GetComponent<PedestrianMovement>()->IsEnabled());
  for (Engine::GameObject* b : {&j.Object("Bystander 1"), &j.Object("Bystander 2")})
    EXPECT_TRUE(b->GetTransform().GetChild(0)->GetGameObject().ActiveSelf());
  ASSERT_EQ(canvas.ChildCount(), 2);
  Engine::GameObject& copy = canvas.GetChild(1)->GetGameObject();
  const Vector3 screen = Engine::Camera::Main(*j.rt)->WorldToScreenPoint({-1.5f, 2.75f, -3});
  EXPECT_LT((copy.GetTransform().Position() - Vector3{screen.x, screen.y, 0}).Magnitude(), 1e-3f);

  j.rt->StepSeconds(1.6, kDt);  // 0.5 s hold, then the 1 s rise and the 0.75 s fade
  EXPECT_NEAR(copy.GetTransform().Position().y, screen.y + 50, 1e-2);
  EXPECT_FLOAT_EQ(copy.GetComponent<Engine::CanvasGroup>()->Alpha(), 0.0f);

  // Car 2 is released at 7.5 s and drives through the zone before it meets car 1.
  j.rt->StepSeconds(5.0, kDt);
  EXPECT_LT(j.Object("Car 2").GetTransform().Position().z, -3.0f + 3.0f);
  EXPECT_GT(j.Object("Car 2").GetTransform().Position().z, -5.5f);
  EXPECT_EQ(canvas.ChildCount(), 2);
  EXPECT_FALSE(j.Object("Stop Zone").GetComponent<Engine::BoxCollider>()->IsEnabled());
}

// Moves its object along +x at 4 units per second every frame.
class Passer : public Engine::Component {
 public:
  void Update() override {
    GetTransform().SetPosition(GetTransform().Position() + Vector3{4, 0, 0} * Engine::Time::DeltaTime());
  }
};

// A body passing through a pedestrian's trigger without touching it startles the pedestrian
// when it leaves, if it is a car or the bulldozer.
struct PassCase {
  const char* tag;
  int plays;
};

class CloseShaveTest : public ::testing::TestWithParam<PassCase> {};

TEST_P(CloseShaveTest, StartlesOnlyForVehicles) {
  const PassCase c = GetParam();
  auto rt = MakeRuntime();
  Engine::GameObject& pedestrian = rt->CreateObject("Pedestrian");
  pedestrian.SetTag("Pedestrian");
  auto& capsule = pedestrian.AddComponent<Engine::CapsuleCollider>();
  capsule.radius = 0.3f;
  auto& zone = pedestrian.AddComponent<Engine::SphereCollider>();
  zone.isTrigger = true;
  zone.radius = 1.5f;
  Engine::GameObject& effectObject = rt->CreateObject("Startled", &pedestrian.GetTransform());
  auto& effect = effectObject.AddComponent<Engine::ParticleSystem>();
  effect.playOnAwake = false;
  pedestrian.AddComponent<PedestrianAccidentController>().emoji = Engine::Ref<Engine::ParticleSystem>(&effect);

  Engine::GameObject& passer = rt->CreateObject("Passer");
  passer.SetTag(c.tag);
  passer.GetTransform().SetPosition({-4, 0, 1.0f});
  passer.AddComponent<Engine::Rigidbody>().isKinematic = true;
  passer.AddComponent<Engine::BoxCollider>().size = {0.5f, 0.5f, 0.5f};
  passer.AddComponent<Passer>();
  const int before = effect.PlayCount();
  rt->StepSeconds(2.0, kDt);
  EXPECT_EQ(effect.PlayCount() - before, c.plays);
  EXPECT_TRUE(capsule.IsEnabled()) << "a close shave is no accident";
}

INSTANTIATE_TEST_SUITE_P(Pedestrians, CloseShaveTest,
                         ::testing::Values(PassCase{"Car", 1}, PassCase{"Bulldozer", 1}, PassCase{"Pedestrian", 0}),
                         [](const auto& info) { return std::string(info.param.tag); });

// ---- a crossing that follows its road's light, walkers that keep coming, the stop line ----

/// A road light (red 1 s, yellow 0.5 s, green 1 s; no queue) and a crossing over its road that
/// follows it, with two walkers that walk 2 units at 4 units per second and then wait again.
struct FollowingCrossing {
  std::unique_ptr<Engine::Runtime> rt = MakeRuntime(0.1);
  LightRig road = MakeLight(*rt, 1.0f, 0.5f, 1.0f, {});
  PedestrianPoolController* pool = nullptr;
  std::vector<Engine::GameObject*> walkers;

  explicit FollowingCrossing(float walkSeconds) {
    Engine::GameObject& far = rt->CreateObject("FarSide");
    far.GetTransform().SetPosition({2, 0, 0});
    Engine::GameObject& crossing = rt->CreateObject("Crossing");
    pool = &crossing.AddComponent<PedestrianPoolController>();
    pool->roadLights = Engine::Ref<Traffic::TrafficLights::TrafficLightsController>(road.light);
    pool->walkSeconds = walkSeconds;
    pool->recyclePedestrians = true;
    pool->redLights = std::make_shared<Engine::Material>("walk red");
    pool->greenLights = std::make_shared<Engine::Material>("walk green");
    auto settings = std::make_shared<Pedestrians::PedestrianSettings>(4.0f);
    for (const char* name : {"Walker 1", "Walker 2"}) {
      Engine::GameObject& walker = rt->CreateObject(name, &crossing.GetTransform());
      auto& movement = walker.AddComponent<PedestrianMovement>();
      movement.destinations.emplace_back(&far);
      movement.pedestrianSettings = settings;
      movement.SetEnabled(false);
      walkers.push_back(&walker);
    }
  }
  bool Walking(int i) const {
    return walkers[static_cast<std::size_t>(i)]->GetComponent<PedestrianMovement>()->IsEnabled();
  }
};

TEST(FollowingCrossing, WalkersCrossInTheRoadsRedOneAfterAnotherAndComeBack) {
  FollowingCrossing c(0.0f);
  // Frame by frame: "G" while the crossing shows green, "1"/"2" for a walker on its way.
  std::string seen;
  for (int frame = 1; frame <= 54; ++frame) {
    c.rt->Step(0.1);
    std::string f = c.pool->greenLightsOn ? "G" : "";
    if (c.Walking(0)) f += "1";
    if (c.Walking(1)) f += "2";
    seen += "[" + f + "]";
  }
  // The road's red lamp is lit for 9 frames (its timer reaches 1 s in the tenth, which shows
  // yellow): the crossing is green for those. The walker sent in its first frame walks from the
  // next one, arrives after 5 steps of 0.4 units and is waiting again at its start in the frame
  // after; a cycle of the road lasts 27 frames, and each red sends the next walker.
  std::string expected;
  auto add = [&expected](int n, const char* f) {
    for (int i = 0; i < n; ++i) expected += std::string("[") + f + "]";
  };
  for (const char* walker : {"G1", "G2"}) {
    add(6, walker);
    add(3, "G");
    add(18, "");
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(c.walkers[0]->GetTransform().Position(), Vector3::Zero()) << "back at its start, waiting";
}

TEST(FollowingCrossing, WalkSecondsEndTheGreenEarlyAndAStopLineHoldsCarsWhileItIsBusy) {
  FollowingCrossing c(0.3f);
  Engine::GameObject& car = MakeCar(*c.rt, "Car", {0, 0, -1});
  auto& movement = *car.GetComponent<Vehicles::SelfControlVehicles::SelfControlVehicleMovement>();
  movement.SetEnabled(true);
  Engine::GameObject& line = c.rt->CreateObject("StopLine");
  line.GetTransform().SetPosition({0, 0, -1});
  line.AddComponent<Engine::BoxCollider>().isTrigger = true;
  line.AddComponent<Pedestrians::CrossingStopLine>().crossing = Engine::Ref<PedestrianPoolController>(c.pool);
  std::string seen;  // per frame: crossing green "G", walker out "w", car held "H"
  for (int frame = 1; frame <= 12; ++frame) {
    c.rt->Step(0.1);
    seen += std::string("[") + (c.pool->greenLightsOn ? "G" : "") + (c.pool->AnyoneWalking() ? "w" : "") +
            (movement.keepMoving() ? "" : "H") + "]";
  }
  // Green for the first 0.3 s of the road's red; the walker needs 0.5 s. The car, inside the stop
  // line from the first physics step on, stands from then until the walker is back.
  EXPECT_EQ(seen, "[Gw][GwH][GwH][wH][wH][][][][][][][]");
}

}  // namespace
}  // namespace TrafficTest
