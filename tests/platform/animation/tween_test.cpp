// Tweens frame by frame on the virtual clock: curves, timing, lifetime, time scale, opacity.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/animation/tween.h"
#include "platform/core/runtime.h"
#include "platform/ui/canvas_group.h"
#include "tests/platform/animation/script.h"

namespace Engine {
namespace {

using testing::Script;

// ---- easing curves ----

struct CurveCase {
  Ease ease;
  float at25, at50, at75;  // independently computed values at t = 0.25, 0.5, 0.75
};

TEST(Ease, CurvesTakeTheirValuesAndLandExactlyOnTheirEnds) {
  // In curves mirror Out curves as 1 - Out(1 - t): InBounce at 0.25 is 1 - 0.97265625 =
  // 0.02734375. OutCubic at 0.25 is 1 - 0.75^3 = 0.578125.
  const CurveCase cases[] = {
      {Ease::Linear, 0.25f, 0.5f, 0.75f},
      {Ease::InQuad, 0.0625f, 0.25f, 0.5625f},
      {Ease::OutQuad, 0.4375f, 0.75f, 0.9375f},
      {Ease::InOutQuad, 0.125f, 0.5f, 0.875f},
      {Ease::InCubic, 0.015625f, 0.125f, 0.421875f},
      {Ease::OutCubic, 0.578125f, 0.875f, 0.984375f},
      {Ease::OutSine, 0.38268343f, 0.70710678f, 0.92387953f},
      // 1 + 2.70158 (t-1)^3 + 1.70158 (t-1)^2
      {Ease::OutBack, 0.81740969f, 1.0876975f, 1.0641366f},
      {Ease::InBack, -0.06413656f, -0.0876975f, 0.18259031f},
      // four parabolic arcs: 7.5625 t^2, then +0.75, +0.9375 arcs
      {Ease::OutBounce, 0.47265625f, 0.765625f, 0.97265625f},
      {Ease::InBounce, 0.02734375f, 0.234375f, 0.52734375f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(EaseName(c.ease)));
    EXPECT_NEAR(EaseValue(c.ease, 0.25f), c.at25, 1e-5f);
    EXPECT_NEAR(EaseValue(c.ease, 0.5f), c.at50, 1e-5f);
    EXPECT_NEAR(EaseValue(c.ease, 0.75f), c.at75, 1e-5f);
  }
  // The loop covers the numeric values from 0 to InOutBounce, including curves without a row in
  // the table above. A curve added after InOutBounce would not be covered.
  for (int i = 0; i <= static_cast<int>(Ease::InOutBounce); ++i) {
    const auto ease = static_cast<Ease>(i);
    SCOPED_TRACE(std::string(EaseName(ease)));
    // The ends are compared exactly because tweens must land on their end value without rounding
    // noise; the blinking test at the end of the file depends on it.
    EXPECT_EQ(EaseValue(ease, 0.0f), 0.0f);
    EXPECT_EQ(EaseValue(ease, 1.0f), 1.0f);
    // Input outside 0 to 1 is clamped before the curve is applied. Without that, a quadratic would
    // give 9 at -3.
    EXPECT_EQ(EaseValue(ease, -3.0f), 0.0f);
    EXPECT_EQ(EaseValue(ease, 7.0f), 1.0f);
    EXPECT_EQ(EaseValue(ease, std::numeric_limits<float>::quiet_NaN()), 0.0f);
    // Names must survive a round trip through the parser, which accepts exact spelling only, as
    // the lower-case check below shows.
    EXPECT_EQ(ParseEase(EaseName(ease)), ease);
  }
  EXPECT_EQ(kDefaultEase, Ease::OutQuad);
  EXPECT_FALSE(ParseEase("outback").has_value());
}

// ---- timing of a float tween from 0 to 1 created in frame 1's per-frame hook ----

struct TimingCase {
  const char* name;
  float duration;
  float delay;
  // When true, `ease` is ignored and SetEase is not called, so the library's default applies.
  bool defaultEase;
  Ease ease;
  std::vector<float> expected;  // value after each frame of 0.25 s, from frame 1
  // Counted like the runtime's frameCount, where the first Step is frame 1.
  int completesInFrame;
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class TweenTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(TweenTiming, ValuePerFrameAndCompletion) {
  const TimingCase& c = GetParam();
  Runtime rt;
  float value = 0.0f;
  std::vector<int> completions;
  TweenHandle handle;
  // The lambda needs its own component as the tween's target. The pointer is captured by reference
  // and filled in when AddComponent returns, before the first Step runs the lambda.
  Script* script = nullptr;
  script = &rt.CreateObject("driver").AddComponent<Script>([&](int frame) {
    if (frame != 1) return;
    // A tween made in the per-frame hook already advances in that frame: the linear case reads
    // 0.25 after frame 1. Ease and delay set in the same hook call still apply to that first
    // advance.
    handle = Tween::To(
        *script, [&] { return value; }, [&](float v) { value = v; }, 1.0f, c.duration);
    if (!c.defaultEase) handle.SetEase(c.ease);
    if (c.delay > 0) handle.SetDelay(c.delay);
    handle.OnComplete([&] { completions.push_back(static_cast<int>(rt.Time().frameCount)); });
  });
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    rt.Step(0.25);
    EXPECT_NEAR(value, c.expected[i], 1e-5f) << "frame " << i + 1;
  }
  // Comparing the whole list checks both the frame and that the callback ran exactly once, even
  // though frames continue after the end.
  EXPECT_EQ(completions, std::vector<int>{c.completesInFrame});
  // The handle can still be queried after the tween has ended, and it tells a completed tween from
  // an active one.
  EXPECT_FALSE(handle.IsActive());
  EXPECT_TRUE(handle.IsComplete());
}

// With a delay of 0.5 s, frames 1 and 2 are spent waiting, frame 3 is halfway through the 0.5 s
// length and frame 4 lands. A length of 0.75 s takes exactly three steps of 0.25 s, so rounding
// must not add a fourth. Zero and negative lengths land and complete in frame 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, TweenTiming,
    ::testing::Values(TimingCase{"DefaultIsOutQuad", 1.0f, 0, true, Ease::Linear, {0.4375f, 0.75f, 0.9375f, 1, 1}, 4},
                      TimingCase{"Linear", 1.0f, 0, false, Ease::Linear, {0.25f, 0.5f, 0.75f, 1, 1}, 4},
                      TimingCase{"InOutQuad", 1.0f, 0, false, Ease::InOutQuad, {0.125f, 0.5f, 0.875f, 1, 1}, 4},
                      TimingCase{"OutBackOvershootsThenSettles",
                                 1.0f,
                                 0,
                                 false,
                                 Ease::OutBack,
                                 {0.81740969f, 1.0876975f, 1.0641366f, 1, 1},
                                 4},
                      TimingCase{
                          "OutBounce", 1.0f, 0, false, Ease::OutBounce, {0.47265625f, 0.765625f, 0.97265625f, 1, 1}, 4},
                      TimingCase{"ZeroLengthLandsInItsFirstFrame", 0.0f, 0, true, Ease::Linear, {1, 1}, 1},
                      TimingCase{"NegativeLengthActsAsZero", -2.0f, 0, true, Ease::Linear, {1, 1}, 1},
                      TimingCase{"DelayHoldsTheStartValue", 0.5f, 0.5f, false, Ease::Linear, {0, 0, 0.5f, 1, 1}, 4},
                      TimingCase{"LengthOfFloatStepsLandsWithoutAnExtraFrame",
                                 0.75f,
                                 0,
                                 false,
                                 Ease::Linear,
                                 {1.0f / 3, 2.0f / 3, 1, 1},
                                 3}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- position tweens ----

TEST(TweenMove, OutBackOvershootsAndSettlesExactlyAtItsDuration) {
  Runtime rt;
  auto& caption = rt.CreateObject("caption");
  // The caption travels 300 units in y, from -100 to 200, which is where the factor 300 in the
  // checks below comes from.
  caption.GetTransform().SetPosition({0, -100, 0});
  const Vector3 marker{0, 200, 5};
  TweenHandle move;
  caption.AddComponent<Script>([&](int frame) {
    if (frame == 1) move = Tween::Move(caption.GetTransform(), marker, 1.0f).SetEase(Ease::OutBack).SetSnapping(false);
  });
  std::vector<float> ys;
  for (int i = 0; i < 30; ++i) {
    rt.Step(0.05);
    ys.push_back(caption.GetTransform().Position().y);
  }
  // Created during frame 1, so it moved by frame 1's step already.
  EXPECT_NEAR(ys[0], -100 + 300 * EaseValue(Ease::OutBack, 0.05f), 1e-3f);
  // The peak is searched for over all frames because the overshoot lies between the start and the
  // landing.
  float peak = -1e9f;
  for (float y : ys) peak = std::max(peak, y);
  EXPECT_GT(peak, 200 + 300 * 0.09f);                    // OutBack overshoots by about 10 %
  EXPECT_EQ(caption.GetTransform().Position(), marker);  // exactly, not within noise
  // Index 19 is the 20th frame, and 20 steps of 0.05 s make the full second. One frame earlier
  // OutBack is still about 1.2 units above its end, so the next check rules out an early landing.
  EXPECT_EQ(ys[19], 200.0f);
  EXPECT_NE(ys[18], 200.0f);
  EXPECT_FALSE(move.IsActive());
}

TEST(TweenMove, EndValueIsFixedAtCreationAndSnappingRoundsEveryWrite) {
  Runtime rt;
  auto& stamp = rt.CreateObject("stamp");
  auto& marker = rt.CreateObject("marker");
  marker.GetTransform().SetPosition({10.6f, 0, 0});
  // The marker's position is read here, once, and passed as the end value, so the tween has no
  // link to the marker itself.
  Tween::Move(stamp.GetTransform(), marker.GetTransform().Position(), 1.0f).SetEase(Ease::Linear).SetSnapping(true);
  marker.GetTransform().SetPosition({-50, 0, 0});  // moving the marker later changes nothing
  std::vector<float> xs;
  for (int i = 0; i < 12; ++i) {
    rt.Step(0.1);
    xs.push_back(stamp.GetTransform().Position().x);
  }
  // A value that equals its own rounding is whole, which must hold for every frame and not just
  // the last.
  for (float x : xs) EXPECT_EQ(x, std::round(x));
  EXPECT_EQ(xs[4], 5.0f);  // 5.3 rounded
  // Snapping applies to the landing too: the end value 10.6 is written as 11.
  EXPECT_EQ(xs.back(), 11.0f);
}

// ---- lifetime ----

/// Holds a value that a linked float tween writes into (a use after free shows under ASan).
class Gauge : public Component {
 public:
  float level = 0.0f;
};

TEST(TweenLife, TweenDiesWithItsTargetAndNeverCompletes) {
  Runtime rt;
  int completions = 0;
  auto& moved = rt.CreateObject("moved");
  auto& owner = rt.CreateObject("owner");
  auto& gauge = owner.AddComponent<Gauge>();
  // The tween's lambdas hold a raw pointer that does not keep the gauge alive. They must not run
  // once the owner has been removed, so the tween has to end with its target.
  Gauge* gaugePtr = &gauge;
  auto move = Tween::Move(moved.GetTransform(), {10, 0, 0}, 1.0f).OnComplete([&] { ++completions; });
  auto fill =
      Tween::To(
          gauge, [gaugePtr] { return gaugePtr->level; }, [gaugePtr](float v) { gaugePtr->level = v; }, 1.0f, 1.0f)
          .OnComplete([&] { ++completions; });
  // The tweens have to be running before their targets go, otherwise the checks after the removal
  // would prove nothing.
  rt.StepFrames(3, 0.1);
  EXPECT_GT(moved.GetTransform().Position().x, 0.0f);
  EXPECT_TRUE(move.IsActive());
  EXPECT_TRUE(fill.IsActive());

  rt.Destroy(moved);
  rt.Destroy(owner);
  rt.Step(0.1);  // removed at the end of this frame
  // Two more seconds is well past the tweens' length of 1 s, so a survivor would have completed
  // and raised the counter.
  rt.StepFrames(20, 0.1);
  EXPECT_FALSE(move.IsActive());
  EXPECT_FALSE(fill.IsActive());
  EXPECT_EQ(completions, 0);
  // Ended tweens are also dropped from the service, not just marked inactive.
  EXPECT_EQ(rt.GetService<TweenService>().ActiveCount(), 0u);
}

TEST(TweenLife, SceneLoadEndsTheOldScenesTweensButNotUnownedOnes) {
  Runtime rt;
  float free = 0.0f;
  TweenHandle sceneTween;
  TweenHandle unowned;
  rt.Scenes().Add("a", [&](Runtime& r) {
    auto& obj = r.CreateObject("button");
    sceneTween = Tween::Move(obj.GetTransform(), {0, 50, 0}, 5.0f);
    // This overload takes no target, so no object's removal can end the tween. The captured
    // variable therefore lives in the test and not in the scene.
    unowned = Tween::To([&] { return free; }, [&](float v) { free = v; }, 1.0f, 5.0f);
  });
  rt.Scenes().Add("b", [](Runtime&) {});
  rt.LoadScene(0);
  // The step lets the first scene load and create its tweens before the second load is requested.
  rt.Step(0.1);
  rt.LoadScene(1);
  // About 0.4 s have passed by the end, far less than the 5 s lengths, so an inactive tween was
  // ended by the scene change and did not simply finish.
  rt.StepFrames(3, 0.1);
  EXPECT_FALSE(sceneTween.IsActive());
  EXPECT_TRUE(unowned.IsActive());
}

TEST(TweenLife, KillStopsWhereItIsAndKillCompleteLands) {
  Runtime rt;
  auto& a = rt.CreateObject("a");
  auto& b = rt.CreateObject("b");
  std::vector<std::string> done;
  auto ta =
      Tween::Move(a.GetTransform(), {10, 0, 0}, 1.0f).SetEase(Ease::Linear).OnComplete([&] { done.push_back("a"); });
  auto tb =
      Tween::Move(b.GetTransform(), {10, 0, 0}, 1.0f).SetEase(Ease::Linear).OnComplete([&] { done.push_back("b"); });
  // Two steps of 0.25 s bring both linear tweens to the halfway point, x = 5.
  rt.StepFrames(2, 0.25);
  ta.Kill();
  // Passing true moves the object to its end value and runs the completion callback, while the
  // plain Kill above does neither.
  tb.Kill(true);
  // More frames follow to show that a killed tween does not resume and that the callback does not
  // run a second time.
  rt.StepFrames(4, 0.25);
  EXPECT_FLOAT_EQ(a.GetTransform().Position().x, 5.0f);
  EXPECT_EQ(b.GetTransform().Position().x, 10.0f);
  EXPECT_EQ(done, std::vector<std::string>{"b"});
  // Killing by object returns the number of tweens ended, which is zero as its only one is already
  // gone.
  EXPECT_EQ(Tween::Kill(a), 0);
}

// ---- time scale ----

TEST(TweenTime, IgnoreTimeScaleTweenRunsAtTimeScaleZeroAndANormalOneWaits) {
  Runtime rt;
  rt.SetTimeScale(0.0f);
  float scaled = 0.0f, real = 0.0f;
  auto s = Tween::To([&] { return scaled; }, [&](float v) { scaled = v; }, 1.0f, 1.0f);
  // SetUpdate(true) makes this tween run on unscaled time, so ten steps of 0.1 s finish it while
  // the time scale is 0.
  auto r = Tween::To([&] { return real; }, [&](float v) { real = v; }, 1.0f, 1.0f).SetUpdate(true);
  rt.StepFrames(10, 0.1);
  EXPECT_EQ(real, 1.0f);
  EXPECT_FALSE(r.IsActive());
  EXPECT_EQ(scaled, 0.0f);
  EXPECT_TRUE(s.IsActive());
  // At double speed five steps of 0.1 s count as 1 s, which is the whole length. It also shows
  // that the waiting tween had used up none of its time.
  rt.SetTimeScale(2.0f);
  rt.StepFrames(5, 0.1);
  EXPECT_EQ(scaled, 1.0f);
}

// ---- opacity ----

struct FadeCase {
  const char* name;
  float start, end, duration;
  Ease ease;
  // Kept apart from `end` because an end value outside 0 to 1 is clamped: 1.5 lands on 1 and -0.5
  // on 0.
  float expectedEnd;
};

TEST(TweenFade, OpacityIsClampedOnEveryWriteAndLandsOnItsEnd) {
  const FadeCase cases[] = {
      {"OvershootClampedAtOne", 0.0f, 1.0f, 1.0f, Ease::OutBack, 1.0f},
      {"EndAboveOne", 0.0f, 1.5f, 0.5f, Ease::Linear, 1.0f},
      {"EndBelowZero", 1.0f, -0.5f, 0.5f, Ease::Linear, 0.0f},
      {"ZeroLengthAtOnce", 1.0f, 0.0f, 0.0f, Ease::OutQuad, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime rt;
    auto& button = rt.CreateObject("button");
    auto& group = button.AddComponent<CanvasGroup>();
    // The fade takes its start value from the group, so the opacity is set before the tween is
    // created.
    group.SetAlpha(c.start);
    Tween::Fade(group, c.end, c.duration).SetEase(c.ease);
    // 25 steps of 0.05 s cover 1.25 s, more than the longest case. The range is checked after
    // every step because OutBack would otherwise peak near 1.1 on the way.
    for (int i = 0; i < 25; ++i) {
      rt.Step(0.05);
      EXPECT_GE(group.Alpha(), 0.0f);
      EXPECT_LE(group.Alpha(), 1.0f);
    }
    EXPECT_EQ(group.Alpha(), c.expectedEnd);
  }
}

TEST(TweenFade, BlinkingHintRestartsOnlyAtExactEndValues) {
  // Per frame: start a fade in when the opacity is <= 0 and a fade out when it is >= 1; the
  // hint must keep blinking, which needs every tween to land exactly on 0 or 1.
  Runtime rt;
  auto& hint = rt.CreateObject("hint");
  auto& group = hint.AddComponent<CanvasGroup>();
  group.SetAlpha(0.0f);
  int starts = 0;
  // No flag records a running fade. Frame 1 already lifts the opacity above 0, so neither
  // condition holds again until the fade lands.
  hint.AddComponent<Script>([&](int) {
    if (group.Alpha() <= 0.0f) {
      Tween::Fade(group, 1.0f, 0.75f);
      ++starts;
    }
    // Starting the fade in above does not change the opacity right away, so this check does not
    // also fire in the same frame.
    if (group.Alpha() >= 1.0f) {
      Tween::Fade(group, 0.0f, 0.75f);
      ++starts;
    }
  });
  rt.StepSeconds(3.0, 1.0 / 60.0);
  // A fade of 0.75 s takes 45 frames at 60 per second, so one started in frame 1 lands in frame 45
  // and the next starts in frame 46. Had it stopped just short of 1, no further fade would start
  // and the count would stay at 1.
  EXPECT_EQ(starts, 4);  // frames 1, 46, 91 and 136 of 180
}

}  // namespace
}  // namespace Engine
