// Particle effects, polyline points and shared-material keywords.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/animation/line_renderer.h"
#include "platform/animation/material.h"
#include "platform/animation/particle_system.h"
#include "platform/core/log.h"
#include "platform/core/runtime.h"

namespace Engine {
namespace {

TEST(ParticleSystem, PlaysForItsDurationLoopsOrStopsAndStopsWhenDeactivated) {
  struct Case {
    const char* name;
    bool loop;
    std::vector<bool> playingAfterFrame;  // frames of 0.1 s after Play
  };
  // With a duration of 0.5 s and steps of 0.1 s, the one-shot effect plays after frames 1 to 4 and
  // has stopped after the fifth, when 0.5 s is reached. The looping one passes that point and goes
  // on.
  const Case cases[] = {
      {"OneShot", false, {true, true, true, true, false, false}},
      {"Looping", true, {true, true, true, true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime rt;
    // The pointer lives outside the block because the component is created inside it but used
    // after the batch has ended.
    ParticleSystem* created = nullptr;
    {
      Runtime::CreationBatch batch(rt);  // fields set before the enable hook, as a scene file does
      created = &rt.CreateObject("emoji").AddComponent<ParticleSystem>();
      // With this off, enabling the component must not start it, which the step before the first
      // Play confirms.
      created->playOnAwake = false;
      created->duration = 0.5f;
      created->loop = c.loop;
    }
    ParticleSystem& effect = *created;
    GameObject& object = effect.GetGameObject();
    rt.Step(0.1);
    EXPECT_FALSE(effect.IsPlaying());
    effect.Play();
    std::vector<bool> playing;
    for (std::size_t i = 0; i < c.playingAfterFrame.size(); ++i) {
      rt.Step(0.1);
      playing.push_back(effect.IsPlaying());
    }
    EXPECT_EQ(playing, c.playingAfterFrame);
    // The one-shot effect has finished by now and the looping one is still playing. Play is
    // accepted and counted in both cases.
    effect.Play();
    object.SetActive(false);
    // No frame runs between the deactivation and this check, so the effect has to stop at once and
    // not at the next step.
    EXPECT_FALSE(effect.IsPlaying());
    effect.Play();  // ignored on an inactive object
    EXPECT_FALSE(effect.IsPlaying());
    // The ignored Play on the inactive object is not counted.
    EXPECT_EQ(effect.PlayCount(), 2);
  }
}

TEST(LineRenderer, IndexedPointsGrowWithTheCountAndBadIndicesChangeNothing) {
  LogCapture log;
  Runtime rt;
  auto& trail = rt.CreateObject("pen").AddComponent<LineRenderer>();
  // A new renderer starts with two points, which is why indices 0 and 1 can be written before the
  // count is raised.
  ASSERT_EQ(trail.PositionCount(), 2);
  trail.SetPosition(0, {1, 0, 0});
  trail.SetPosition(1, {1, 0, 0});
  trail.SetPositionCount(3);
  trail.SetPosition(2, {2, 0, 5});
  // With a count of 3 the valid indices are 0 to 2. Writes to 3 and -1 are dropped and do not grow
  // the list.
  trail.SetPosition(3, {9, 9, 9});
  trail.SetPosition(-1, {9, 9, 9});
  EXPECT_EQ(trail.GetPosition(7), Vector3::Zero());
  EXPECT_EQ(trail.positions, (std::vector<Vector3>{{1, 0, 0}, {1, 0, 0}, {2, 0, 5}}));
  // The three errors are the two rejected writes and the read of index 7, which returned zero.
  EXPECT_EQ(log.Texts(LogKind::Error).size(), 3u);
  trail.SetPositionCount(1);
  EXPECT_EQ(trail.GetPosition(0), (Vector3{1, 0, 0}));
  // A negative count acts as zero and empties the list.
  trail.SetPositionCount(-4);
  EXPECT_EQ(trail.PositionCount(), 0);
  const std::vector<Vector3> points{{0, 0, 0}, {0, 1, 0}};
  // Setting all points at once also sets the count, here from 0 to 2, with no SetPositionCount
  // call first.
  trail.SetPositions(points);
  ComponentState state;
  trail.DescribeState(state);
  EXPECT_EQ(std::get<std::int64_t>(state.Entries().at(0).second), 2);
}

TEST(Material, KeywordsOnASharedMaterialShowOnEveryUserAndAreHeldOnce) {
  Runtime rt;
  auto red = std::make_shared<Material>("RedLamp");
  auto& lampA = rt.CreateObject("lampA").AddComponent<Renderer>();
  auto& lampB = rt.CreateObject("lampB").AddComponent<Renderer>();
  lampA.sharedMaterial = red;
  lampB.sharedMaterial = red;
  lampA.sharedMaterial->EnableKeyword("_EMISSION");
  lampA.sharedMaterial->EnableKeyword("_EMISSION");
  EXPECT_TRUE(lampB.sharedMaterial->IsKeywordEnabled("_EMISSION"));
  // Keywords are not counted: one disable undoes two enables, and it does so for both lamps
  // because they point to the same material.
  lampB.sharedMaterial->DisableKeyword("_EMISSION");
  EXPECT_FALSE(lampA.sharedMaterial->IsKeywordEnabled("_EMISSION"));
  EXPECT_FALSE(red->IsKeywordEnabled("_emission"));
}

}  // namespace
}  // namespace Engine
