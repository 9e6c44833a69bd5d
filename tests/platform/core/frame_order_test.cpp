// The frame's order of hooks, waits and removal, recorded into one sequence per case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/runtime.h"

namespace Engine {
namespace {

using Trace = std::vector<std::string>;

/// Records its hooks and runs a routine that records each of its resumptions.
class Probe : public Component {
 public:
  // Keeps a reference, so the tests declare the trace before the runtime: locals are destroyed in
  // reverse order, and hooks may still write while the runtime goes down.
  explicit Probe(Trace& trace) : trace_(trace) {}
  void Awake() override { trace_.push_back("awake"); }
  void OnEnable() override { trace_.push_back("enable"); }
  void Start() override {
    trace_.push_back("start");
    // StartRoutine runs the routine up to its first yield before returning, which puts "r-first"
    // between "start" and "start-end".
    StartRoutine(Steps());
    trace_.push_back("start-end");
  }
  void Update() override { trace_.push_back("update" + std::to_string(Time::FrameCount())); }
  void FixedUpdate() override { trace_.push_back("fixed"); }
  void OnDestroy() override { trace_.push_back("destroy"); }

  // Covers two resumption points: the next frame's pass, which comes after Update, and the end of
  // that same frame. The frame number in the text proves which frame it was.
  Routine Steps() {
    trace_.push_back("r-first");
    co_yield NextFrame{};
    trace_.push_back("r-next" + std::to_string(Time::FrameCount()));
    co_yield WaitForEndOfFrame{};
    trace_.push_back("r-eof" + std::to_string(Time::FrameCount()));
  }

 private:
  Trace& trace_;
};

TEST(FrameOrder, HooksRoutinesAndEndOfFrameRunInContractOrder) {
  Trace trace;
  Runtime rt;
  rt.SetFixedDeltaTime(1.0f);  // one physics step per frame of dt 1
  // The cap must be above the step of 1, or the frame would be cut short and a whole physics step
  // would not fit in it.
  rt.SetMaximumDeltaTime(2.0f);
  rt.Scenes().Add("probe", [&](Runtime& r) { r.CreateObject("p").AddComponent<Probe>(trace); });
  rt.LoadScene(0);
  rt.Step(1.0);
  rt.Step(1.0);
  // The load is carried out inside the first Step, so the creation hooks belong to frame 1 as
  // well. The routine yields in frame 1 and is not resumed until frame 2, after "update2".
  const Trace expected = {"awake", "enable",  "start", "r-first", "start-end",  // frame 1
                          "fixed", "update1", "fixed", "update2", "r-next2",   "r-eof2"};
  EXPECT_EQ(trace, expected);
}

TEST(FrameOrder, DestroyedObjectIsFoundUntilTheFrameEnds) {
  Trace trace;
  Runtime rt;
  auto& obj = rt.CreateObject("victim");
  obj.AddComponent<Probe>(trace);
  Ref<GameObject> handle(obj);
  rt.Step(1.0 / 60);
  // Destroy only marks the object here; name lookup and handle keep working until the next Step
  // finishes.
  rt.Destroy(obj);
  EXPECT_EQ(rt.Find("victim"), &obj);
  EXPECT_TRUE(handle);
  rt.Step(1.0 / 60);  // removed at the end of this frame
  EXPECT_EQ(rt.Find("victim"), nullptr);
  EXPECT_FALSE(handle);
  EXPECT_EQ(trace.back(), "destroy");
}

TEST(FrameOrder, ObjectDestroyedDuringUpdateStillExistsForLaterHooksThatFrame) {
  Runtime rt;
  struct Killer : Component {
    Ref<GameObject> target;
    bool sawTarget = false;
    // In frame 1 the target is marked and still found, giving true. In frame 2 the handle is
    // empty, so Destroy is skipped and the lookup gives false.
    void Update() override {
      if (target) GetRuntime().Destroy(*target);
      sawTarget = GetRuntime().Find("target") != nullptr;
    }
  };
  auto& target = rt.CreateObject("target");
  auto& killer = rt.CreateObject("killer").AddComponent<Killer>();
  killer.target = target;
  rt.Step(0.1);
  EXPECT_TRUE(killer.sawTarget);
  rt.Step(0.1);
  EXPECT_FALSE(killer.sawTarget);
}

TEST(FrameOrder, StartRunsOnceBeforeFirstUpdateAndPhysicsHook) {
  Trace trace;
  Runtime rt;
  rt.CreateObject("p").AddComponent<Probe>(trace);
  trace.clear();  // creation hooks ran inside CreateObject/AddComponent
  rt.StepFrames(3, 0.05);
  ASSERT_GE(trace.size(), 3u);
  EXPECT_EQ(trace[0], "start");
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "start"), 1);
}

struct TimeScaleCase {
  const char* name;
  float timeScale;
  // Scaled time divided by the physics step: 10 * 0.05 / 0.02 = 25 at full speed, and 0.25 / 0.02
  // = 12.5, so 12 whole steps, at half speed.
  int physicsSteps;   // over 10 frames of 0.05 s with a 0.02 s physics step
  // At half speed 0.25 s of scaled time pass, still enough for 0.2; at scale 0 none passes and the
  // wait cannot end.
  bool scaledDone;    // WaitForSeconds(0.2) finished
  // Unscaled time reaches 0.5 s whatever the scale, so this holds even when frozen.
  bool realtimeDone;  // WaitForSecondsRealtime(0.2) finished
};

class TimeScaleTest : public testing::TestWithParam<TimeScaleCase> {};

TEST_P(TimeScaleTest, PhysicsAndWaitsFollowTheTimeScale) {
  const auto& c = GetParam();
  Runtime rt;
  struct Counter : Component {
    int fixed = 0;
    void FixedUpdate() override { ++fixed; }
  };
  auto& counter = rt.CreateObject("c").AddComponent<Counter>();
  bool scaledDone = false, realtimeDone = false;
  // The flag is a parameter and not a capture: a coroutine keeps its parameters in its own frame,
  // while captures stay in the lambda object.
  auto scaled = [](bool& done) -> Routine {
    co_yield WaitForSeconds{0.2};
    done = true;
  };
  auto real = [](bool& done) -> Routine {
    co_yield WaitForSecondsRealtime{0.2};
    done = true;
  };
  rt.SetTimeScale(c.timeScale);
  rt.StartRoutine(scaled(scaledDone));
  rt.StartRoutine(real(realtimeDone));
  rt.StepFrames(10, 0.05);
  EXPECT_EQ(counter.fixed, c.physicsSteps);
  EXPECT_EQ(scaledDone, c.scaledDone);
  EXPECT_EQ(realtimeDone, c.realtimeDone);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeScaleTest,
                         testing::Values(TimeScaleCase{"normal", 1.0f, 25, true, true},
                                         TimeScaleCase{"frozen", 0.0f, 0, false, true},
                                         TimeScaleCase{"half", 0.5f, 12, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameOrder, MaximumStepBoundsTheScaledStep) {
  Runtime rt;
  // A frame of 2 s is cut to the default cap of 1/3 s for deltaTime, while the unscaled values
  // keep the full 2 s.
  rt.Step(2.0);
  EXPECT_FLOAT_EQ(rt.Time().deltaTime, 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(rt.Time().unscaledDeltaTime, 2.0f);
  EXPECT_DOUBLE_EQ(rt.Time().unscaledTime, 2.0);
}

TEST(FrameOrder, StopwatchFollowsTheVirtualClock) {
  Runtime rt;
  Stopwatch watch(rt);
  watch.Start();
  rt.StepFrames(30, 1.0 / 60);
  EXPECT_NEAR(watch.ElapsedSeconds(), 0.5, 1e-9);
  watch.Stop();
  // Another half second passes with the watch stopped, so the reading must remain 30 / 60 s = 500
  // ms.
  rt.StepFrames(30, 1.0 / 60);
  EXPECT_EQ(watch.ElapsedMilliseconds(), 500);
}

}  // namespace
}  // namespace Engine

namespace Engine {
namespace {

/// A template whose build fails after creating part of its copy.
class FailingTemplate : public ObjectTemplate {
 public:
  // Throws with one object already made, so the caller has a partial copy to clear away.
  GameObject& Build(Runtime& r, Transform* parent) const override {
    r.CreateObject("half", parent).AddComponent<Component>();
    throw std::runtime_error("templates/broken.template.json: /root: expected an object");
  }
};

TEST(FrameOrder, HooksMayAddComponentsAndFailInstantiationsWhileTheLoopRuns) {
  Trace trace;
  Runtime rt;
  struct Late : Component {
    Trace* trace = nullptr;
    void Update() override { trace->push_back("late" + std::to_string(Time::FrameCount())); }
  };
  struct Spawner : Component {
    Trace* trace = nullptr;
    FailingTemplate broken;
    void Update() override {
      // Acting in one frame only keeps the expected trace short and leaves frame 3 to show the
      // first Update of the objects made here.
      if (Time::FrameCount() != 2) return;
      // Many additions force the runtime's lists to grow while this loop walks them.
      for (int i = 0; i < 64; ++i) GetRuntime().CreateObject("extra").AddComponent<Component>();
      GetRuntime().CreateObject("late").AddComponent<Late>().trace = trace;
      try {
        GetRuntime().Instantiate(broken);
      } catch (const std::exception&) {
        // The template's exception comes out of Instantiate; catching it here lets the remaining
        // spawners have their turn in the same frame.
        trace->push_back("refused");
      }
    }
  };
  // Three spawners each add 64 extras and one Late, 195 objects in the middle of a single Update
  // pass.
  for (int i = 0; i < 3; ++i) rt.CreateObject("s").AddComponent<Spawner>().trace = &trace;
  rt.StepFrames(3, 0.01);
  // The Late components made in frame 2 get no Update in that frame; their first is in frame 3.
  EXPECT_EQ(trace, (Trace{"refused", "refused", "refused", "late3", "late3", "late3"}));
  EXPECT_EQ(rt.Find("half"), nullptr);
}

}  // namespace
}  // namespace Engine
