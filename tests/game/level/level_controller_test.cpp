// The level outcome presenter in the five fixture scenes: which scene a success leads to and
// when, what failures and replays do, repeated and mixed raises, and the presentation timeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "game/level/level_controller.h"
#include "platform/animation/ease.h"
#include "platform/input/input.h"
#include "tests/game/level/level_scenes.h"

namespace LevelTests {
namespace {

// Looked up anew at each call because a scene load replaces the presenter. A reference kept across
// a load would point at a destroyed component.
LevelController& Presenter() {
  LevelController* presenter = LevelController::Instance();
  if (presenter == nullptr) ADD_FAILURE() << "no presenter registered";
  return *presenter;
}

// ---- the scene a success loads, kNextSceneDelay of scaled time after the raise ----

struct NextSceneCase {
  // The list file decides which scene numbers exist, and with them where a success can lead.
  const char* list;
  int scene;
  // Factor applied to the runtime's clock. The delay is expected in scaled seconds, so it must
  // come out the same at any factor used here.
  float timeScale;
  int next;
};

void PrintTo(const NextSceneCase& c, std::ostream* os) {
  *os << c.list << " scene " << c.scene << " x" << c.timeScale << " -> " << c.next;
}

class SuccessLoadsNextScene : public ::testing::TestWithParam<NextSceneCase> {};

// Raises one success and steps until a load is pending, then checks the two halves of a scene
// change apart: the request, timed against the delay, and the switch itself, one frame later.
TEST_P(SuccessLoadsNextScene, AfterTheDelayInScaledSeconds) {
  const NextSceneCase& c = GetParam();
  SceneRun run(c.list);
  run.Open(c.scene);
  run.runtime.SetTimeScale(c.timeScale);
  // `Now` and `Since` follow the scaled clock. At a factor of 0.5 a frame adds 1/32 s, so the same
  // delay takes twice as many frames.
  const double raisedAt = run.Now();
  Presenter().LevelSuccess.Invoke();

  std::optional<double> requestedAfter;
  // 400 frames are 25 seconds, or 12.5 scaled seconds at half speed. If no load is requested by
  // then the assertion below fails and nothing hangs.
  for (int frame = 0; frame < 400 && !requestedAfter; ++frame) {
    run.runtime.Step(kDt);
    if (run.runtime.IsSceneLoadPending()) requestedAfter = run.Since(raisedAt);
  }
  ASSERT_TRUE(requestedAfter.has_value());
  EXPECT_NEAR(*requestedAfter, LevelController::kNextSceneDelay, 1e-9);
  // The request alone must not change the scene; the old one stays active until the next frame
  // starts.
  EXPECT_EQ(run.runtime.ActiveSceneIndex(), c.scene);

  run.runtime.Step(kDt);
  EXPECT_EQ(run.runtime.ActiveSceneIndex(), c.next);
  // The first load is the one made by `Open`, the second the one the success asked for.
  ASSERT_EQ(run.loads.size(), 2u);
  EXPECT_EQ(run.loads[1].scene, c.next);
}

// The mapping is not a plain step through the list: scene 3 leads to 0 although the full list has
// a scene 4. The half-speed case repeats 2 to 3 to show that only the frame count changes.
INSTANTIATE_TEST_SUITE_P(
    Scenes, SuccessLoadsNextScene,
    ::testing::Values(NextSceneCase{"scene_list.json", 0, 1.0f, 1}, NextSceneCase{"scene_list.json", 1, 1.0f, 2},
                      NextSceneCase{"scene_list.json", 2, 1.0f, 3}, NextSceneCase{"scene_list.json", 3, 1.0f, 0},
                      NextSceneCase{"scene_list.json", 4, 1.0f, 0}, NextSceneCase{"scene_list.json", 2, 0.5f, 3},
                      // Scene 3 is not in the three-scene list: back to scene 0.
                      NextSceneCase{"short_scene_list.json", 2, 1.0f, 0}));

// ---- sequences of raises: the first one decides the level ----

enum class Outcome { Success, Failed };

struct RaiseCase {
  // Becomes part of the gtest name through the generator at the instantiation, so it must be
  // unique and consist of letters, digits or underscores.
  const char* name;
  // The order matters even between equal times, since the test walks the list once from front to
  // back. A time must lie below kNextSceneDelay + 1.0, where the loop ends, or the raise is not
  // made and the count check fails.
  std::vector<std::pair<double, Outcome>> raises;  // scaled seconds after the first, in order
  bool successShown;                               // and so the next scene is asked for, once
  bool failureShown;
};

void PrintTo(const RaiseCase& c, std::ostream* os) { *os << c.name; }

class OutcomeRaises : public ::testing::TestWithParam<RaiseCase> {};

TEST_P(OutcomeRaises, TheFirstOutcomeIsPresentedOnceAndLaterRaisesAreIgnored) {
  const RaiseCase& c = GetParam();
  constexpr int kScene = 2;
  SceneRun run("scene_list.json");
  run.Open(kScene);
  const double start = run.Now();
  // Filled by subscribers added after the presenter set itself up, so it shows whether an ignored
  // raise is kept from outside listeners as well as from the presentation.
  std::vector<std::string> handled;  // what the presenter's subscribers saw, in order
  Presenter().LevelSuccess.Add([&] { handled.push_back("success"); });
  Presenter().LevelFailed.Add([&] { handled.push_back("failed"); });

  std::size_t nextRaise = 0;
  std::optional<double> requestedAt;
  bool successShown = false;
  bool failureShown = false;
  // Runs one second past the delay, so that a second load or a late request would still be seen.
  while (run.Since(start) < LevelController::kNextSceneDelay + 1.0) {
    // Raises whatever is due before stepping, so two entries at 0.0 fall in the same frame with no
    // step between them. The 1e-9 keeps rounding in the clock from pushing a raise one frame
    // later.
    while (nextRaise < c.raises.size() && run.Since(start) + 1e-9 >= c.raises[nextRaise].first) {
      auto& event = c.raises[nextRaise].second == Outcome::Success ? Presenter().LevelSuccess : Presenter().LevelFailed;
      event.Invoke();
      ++nextRaise;
    }
    run.runtime.Step(kDt);
    // The next scene has fresh captions and its own replay button, and reading them would say
    // nothing about this outcome.
    if (run.runtime.ActiveSceneIndex() != kScene) continue;  // the next scene started afresh
    // The two tests differ in strictness on purpose: a success counts once caption and picture are
    // both fully opaque, while the slightest opacity or any move of the button from y -200 counts
    // as a failure shown.
    successShown = successShown || (run.Alpha("SuccessCaption") == 1.0f && run.Alpha("AwardGazette") == 1.0f);
    failureShown = failureShown || run.Alpha("FailedCaption") > 0.0f || run.Alpha("FiredGazette") > 0.0f ||
                   run.Position("ReplayButton").y != -200.0f;
    // Keeps the first frame with a pending load, so a later request cannot overwrite the time.
    if (run.runtime.IsSceneLoadPending() && !requestedAt) requestedAt = run.Since(start);
  }

  EXPECT_EQ(nextRaise, c.raises.size());
  const Outcome first = c.raises.front().second;
  // Holds for the repeated and mixed sequences too: a raise after the first is dropped before it
  // reaches any subscriber.
  EXPECT_EQ(handled, std::vector<std::string>{first == Outcome::Success ? "success" : "failed"})
      << "one raise reaches the subscribers";
  EXPECT_EQ(successShown, c.successShown);
  EXPECT_EQ(failureShown, c.failureShown);
  if (c.successShown) {
    ASSERT_TRUE(requestedAt.has_value());
    // In SuccessTwice the second raise comes at 0.5 s. Were the wait restarted by it, the request
    // would be half a second late.
    EXPECT_NEAR(*requestedAt, LevelController::kNextSceneDelay, 1e-9) << "timed from the first raise";
    ASSERT_EQ(run.loads.size(), 2u) << "the next scene is loaded exactly once";
    EXPECT_EQ(run.loads[1].scene, kScene + 1);
  } else {
    EXPECT_FALSE(requestedAt.has_value());
    EXPECT_EQ(run.loads.size(), 1u) << "a failure never changes scene";
    EXPECT_EQ(run.runtime.ActiveSceneIndex(), kScene);
  }
}

// The first entry of a sequence settles what is expected. BothAtOnce lists the failure first, so
// the success raised in the same frame loses, and FailureThenSuccessLate shows that a failure does
// not expire after four seconds.
INSTANTIATE_TEST_SUITE_P(
    Sequences, OutcomeRaises,
    ::testing::Values(
        RaiseCase{"Success", {{0.0, Outcome::Success}}, true, false},
        RaiseCase{"Failure", {{0.0, Outcome::Failed}}, false, true},
        RaiseCase{"FailureTwice", {{0.0, Outcome::Failed}, {1.0, Outcome::Failed}}, false, true},
        RaiseCase{"SuccessTwice", {{0.0, Outcome::Success}, {0.5, Outcome::Success}}, true, false},
        RaiseCase{"SuccessTwiceInOneFrame", {{0.0, Outcome::Success}, {0.0, Outcome::Success}}, true, false},
        RaiseCase{"SuccessThenFailure", {{0.0, Outcome::Success}, {0.25, Outcome::Failed}}, true, false},
        RaiseCase{"FailureThenSuccess", {{0.0, Outcome::Failed}, {0.5, Outcome::Success}}, false, true},
        RaiseCase{"FailureThenSuccessLate", {{0.0, Outcome::Failed}, {4.0, Outcome::Success}}, false, true},
        RaiseCase{"BothAtOnce", {{0.0, Outcome::Failed}, {0.0, Outcome::Success}}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- how long the award page stays: kReadSeconds once it is up, or until a tap ----

struct TapCase {
  const char* name;
  // Empty for a run without a tap, which is not the same as a tap at 0.
  std::optional<double> tapAt;  // scaled seconds after the raise
  double loadRequestedAt;
};

void PrintTo(const TapCase& c, std::ostream* os) { *os << c.name; }

class AwardPageStays : public ::testing::TestWithParam<TapCase> {};

TEST_P(AwardPageStays, UntilReadOrTapped) {
  const TapCase& c = GetParam();
  SceneRun run("scene_list.json");
  run.Open(1);
  const double raisedAt = run.Now();
  Presenter().LevelSuccess.Invoke();
  auto& input = run.runtime.GetService<Engine::Input>();
  std::optional<double> requestedAt;
  bool tapped = false;
  // The limit of five seconds has to exceed the delay; past it the assertion below reports that no
  // load was requested.
  while (!requestedAt && run.Since(raisedAt) < 5.0) {
    // Press and release are both queued ahead of one step, so the runtime sees a complete tap
    // within a single frame. `tapped` keeps it to one tap, as the condition stays true afterwards.
    if (c.tapAt && !tapped && run.Since(raisedAt) + 1e-9 >= *c.tapAt) {
      input.PointerDown({5, 5});
      input.PointerUp({5, 5});
      tapped = true;
    }
    run.runtime.Step(kDt);
    if (run.runtime.IsSceneLoadPending()) requestedAt = run.Since(raisedAt);
    // The picture is opaque from 1.0 s on and must remain so until the load is requested; the
    // frame of the request itself is left out.
    if (!requestedAt && run.Since(raisedAt) >= 1.0) {
      EXPECT_EQ(run.Alpha("AwardGazette"), 1.0f) << "the page is up while it waits";
    }
  }
  ASSERT_TRUE(requestedAt.has_value());
  EXPECT_NEAR(*requestedAt, c.loadRequestedAt, 1e-9);
}

// At 0.75 s the picture is halfway through its fade, which runs from 0.5 to 1.0 s, so that tap is
// ignored and not saved up. The tap at 1.25 s is handled by the next step, so the request comes at
// 1.3125 s.
INSTANTIATE_TEST_SUITE_P(Taps, AwardPageStays,
                         ::testing::Values(TapCase{"NoTap", std::nullopt, LevelController::kNextSceneDelay},
                                           // A tap before the page is up does not skip it.
                                           TapCase{"TapWhileFading", 0.75, LevelController::kNextSceneDelay},
                                           TapCase{"TapOnThePage", 1.25, 1.25 + kDt}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the replay button ----

TEST(LevelReplay, ClickReloadsTheActiveSceneWhetherOrNotTheLevelFailed) {
  // A new SceneRun per pass, so the second pass starts without any trace of the first.
  for (const bool failedFirst : {false, true}) {
    SCOPED_TRACE(failedFirst ? "after a failure" : "without a failure");
    constexpr int kScene = 1;
    SceneRun run("scene_list.json");
    run.Open(kScene);
    // A handle that can tell when its component is gone, unlike the plain reference from
    // `Presenter`, which must not be used after the reload.
    Engine::Ref<LevelController> oldPresenter(&Presenter());
    if (failedFirst) {
      Presenter().LevelFailed.Invoke();
      // The button needs one second to slide to its marker; before that a pointer click at its
      // place would not be on the screen.
      run.runtime.StepSeconds(1.0, kDt);
      // Slid in: a real click on it reaches the listener.
      run.Click("ReplayButton");
    } else {
      // Still below the screen: the listener is there from the start hook on.
      run.Object("ReplayButton").GetComponent<Engine::Button>()->onClick.Invoke();
    }
    run.runtime.Step(kDt);  // the reload is carried out at the start of the next frame
    ASSERT_EQ(run.loads.size(), 2u);
    EXPECT_EQ(run.loads[1].scene, kScene);
    EXPECT_FALSE(oldPresenter.IsAlive());
    ASSERT_NE(LevelController::Instance(), nullptr) << "the new scene's presenter registered";
    EXPECT_EQ(run.Alpha("FailedCaption"), 0.0f);
    // Back at its starting height, which proves that the scene was built anew even when the number
    // of the active scene has not changed.
    EXPECT_EQ(run.Position("ReplayButton").y, -200.0f);
  }
}

TEST(LevelControllerRegistration, ALaterPresenterLeavesTheLiveOneRegistered) {
  SceneRun run("scene_list.json");
  run.Open(0);
  LevelController* first = LevelController::Instance();
  ASSERT_NE(first, nullptr);
  run.runtime.CreateObject("Second presenter").AddComponent<LevelController>();
  // Gives the second presenter its start hook, so that it has had its chance to register before
  // the check.
  run.runtime.Step(kDt);
  EXPECT_EQ(LevelController::Instance(), first);
}

// ---- the presentation timeline, frame by frame from the raise ----

struct TimelineCase {
  Outcome outcome;
  const char* caption;
  const char* gazette;
  const char* otherCaption;
  const char* otherGazette;
  // The replay button takes part in the failure presentation only, so the success case demands
  // that it stays where it was.
  bool movesReplayButton;
};

void PrintTo(const TimelineCase& c, std::ostream* os) { *os << c.caption; }

class PresentationTimeline : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(PresentationTimeline, CaptionFadesAndOvershootsWhileThePictureFollows) {
  const TimelineCase& c = GetParam();
  SceneRun run("scene_list.json");
  run.Open(2);
  // All four positions are read before the raise, as the expected path is computed from where
  // things stood at rest.
  const Engine::Vector3 captionFrom = run.Position(c.caption);
  const Engine::Vector3 captionTo = run.Position("TextMarker");
  const Engine::Vector3 buttonFrom = run.Position("ReplayButton");
  const Engine::Vector3 buttonTo = run.Position("ButtonMarker");
  const double raisedAt = run.Now();
  auto& event = c.outcome == Outcome::Success ? Presenter().LevelSuccess : Presenter().LevelFailed;
  event.Invoke();

  // Not limited to the stretch between the two points: an eased value of 1.1 gives a point a tenth
  // of the way past `to`, which is how the overshoot is expected.
  auto along = [](const Engine::Vector3& from, const Engine::Vector3& to, float eased) {
    return from + (to - from) * eased;
  };
  bool overshot = false;
  // Twenty frames, the last four after everything has ended, to check that the final state holds.
  while (run.Since(raisedAt) < 1.25) {
    run.runtime.Step(kDt);
    const float t = static_cast<float>(run.Since(raisedAt));
    SCOPED_TRACE("t = " + std::to_string(t));

    // Caption: opacity 0 -> 1 over 0.5 s on the default curve, slide over 1 s with OutBack.
    EXPECT_NEAR(run.Alpha(c.caption), Engine::EaseValue(Engine::kDefaultEase, t / 0.5f), 1e-5f);
    const float slide = Engine::EaseValue(Engine::Ease::OutBack, t);
    const Engine::Vector3 caption = run.Position(c.caption);
    EXPECT_NEAR(caption.y, along(captionFrom, captionTo, slide).y, 1e-2f);
    EXPECT_EQ(caption.x, captionTo.x);
    // The caption comes down from above, so beyond the marker means a smaller y. The margin of one
    // unit keeps rounding from passing as an overshoot.
    if (caption.y < captionTo.y - 1.0f) overshot = true;
    if (t >= 1.0f) {
      EXPECT_EQ(caption, captionTo);
    }
    if (t >= 0.5f) {
      EXPECT_EQ(run.Alpha(c.caption), 1.0f);
    }

    // Picture: nothing before 0.5 s, then a 0.5 s fade that starts in the frame reaching
    // 0.5 s (a tween made there advances in that frame), opaque by 1.0 s.
    const float gazette = run.Alpha(c.gazette);
    if (t < 0.5f) {
      EXPECT_EQ(gazette, 0.0f);
    } else {
      const float dt = static_cast<float>(kDt);
      // The tween may be up to one frame ahead of the time since 0.5 s, so the opacity is held
      // between two points of the curve. At t = 0.75 these are the eased values of 0.5 and 0.625.
      EXPECT_GE(gazette, Engine::EaseValue(Engine::kDefaultEase, (t - 0.5f) / 0.5f) - 1e-5f);
      EXPECT_LE(gazette, Engine::EaseValue(Engine::kDefaultEase, (t - 0.5f + dt) / 0.5f) + 1e-5f);
      // At t = 0.5 the lower bound is 0, so this is the check that the fade has begun in that very
      // frame.
      EXPECT_GT(gazette, 0.0f);
    }
    if (t >= 1.0f) {
      EXPECT_EQ(gazette, 1.0f);
    }

    // The other outcome's parts stay hidden; the replay button moves on failure only.
    EXPECT_EQ(run.Alpha(c.otherCaption), 0.0f);
    EXPECT_EQ(run.Alpha(c.otherGazette), 0.0f);
    const Engine::Vector3 button = run.Position("ReplayButton");
    if (c.movesReplayButton) {
      EXPECT_NEAR(button.y, along(buttonFrom, buttonTo, slide).y, 1e-2f);
      if (t >= 1.0f) {
        EXPECT_EQ(button, buttonTo);
      }
    } else {
      EXPECT_EQ(button, buttonFrom);
    }
  }
  EXPECT_TRUE(overshot) << "OutBack passes the marker before it settles";
}

// The two cases mirror each other: the caption and picture that one expects to appear are those
// the other expects to stay hidden.
INSTANTIATE_TEST_SUITE_P(Outcomes, PresentationTimeline,
                         ::testing::Values(TimelineCase{Outcome::Success, "SuccessCaption", "AwardGazette",
                                                        "FailedCaption", "FiredGazette", false},
                                           TimelineCase{Outcome::Failed, "FailedCaption", "FiredGazette",
                                                        "SuccessCaption", "AwardGazette", true}));

}  // namespace
}  // namespace LevelTests
