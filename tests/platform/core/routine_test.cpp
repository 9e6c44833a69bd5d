// Routine waits, ownership and failure, frame by frame on the virtual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/core/log.h"
#include "platform/core/runtime.h"

namespace Engine {
namespace {

// Frame length for these tests, 1/60 s. Waits and expected counts are expressed in it, so one
// Step(kDt) is one frame of game time, whatever the real time spent.
constexpr double kDt = 1.0 / 60;

/// Counts frames until its routine is stopped.
class Ticker : public Component {
 public:
  int ticks = 0;
  RoutineHandle handle;
  // The handle is empty until Start has run, so a test must step the runtime before it reads it.
  void Start() override { handle = StartRoutine(Tick()); }
  Routine Tick() {
    // The loop has no exit of its own, so a handle that stops running shows that the runtime ended
    // the routine.
    for (;;) {
      ++ticks;
      co_yield NextFrame{};
    }
  }
};

enum class OwnerAction { None, DisableComponent, DeactivateObject, DeactivateParent, DestroyObject, DestroyComponent };

struct OwnershipCase {
  // Becomes part of the generated test name, so it must be unique and hold just letters, digits
  // and underscores.
  const char* name;
  OwnerAction action;
  bool keepsRunning;
};

class RoutineOwnership : public testing::TestWithParam<OwnershipCase> {};

// Applies one action to the owner of a running routine and compares the handle and the tick count
// before and after. Disabling the component alone leaves the routine running; deactivating or
// destroying what it lives on ends it.
TEST_P(RoutineOwnership, OnlyLosingTheObjectStopsTheRoutine) {
  const auto& c = GetParam();
  Runtime rt;
  auto& parent = rt.CreateObject("parent");
  auto& obj = rt.CreateObject("child", &parent.GetTransform());
  auto& ticker = obj.AddComponent<Ticker>();
  rt.StepFrames(3, kDt);
  ASSERT_TRUE(ticker.handle.IsRunning());
  switch (c.action) {
    case OwnerAction::None:
      break;
    case OwnerAction::DisableComponent:
      ticker.SetEnabled(false);
      break;
    case OwnerAction::DeactivateObject:
      obj.SetActive(false);
      break;
    case OwnerAction::DeactivateParent:
      parent.SetActive(false);
      break;
    case OwnerAction::DestroyObject:
      rt.Destroy(obj);
      break;
    case OwnerAction::DestroyComponent:
      rt.Destroy(ticker);
      break;
  }
  // Copied out before stepping: destruction is carried out by a later frame, after which `ticker`
  // would be a dangling reference. The copy still answers IsRunning().
  auto handle = ticker.handle;
  const int before = ticker.ticks;
  rt.StepFrames(3, kDt);
  EXPECT_EQ(handle.IsRunning(), c.keepsRunning);
  // After a destroy action the component behind `ticker` is gone, so its counter may be read in
  // the other cases only.
  if (c.action != OwnerAction::DestroyObject && c.action != OwnerAction::DestroyComponent) {
    EXPECT_EQ(ticker.ticks > before, c.keepsRunning);
    // Reactivating does not revive a stopped routine.
    obj.SetActive(true);
    parent.SetActive(true);
    rt.StepFrames(2, kDt);
    EXPECT_EQ(handle.IsRunning(), c.keepsRunning);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RoutineOwnership,
                         testing::Values(OwnershipCase{"untouched", OwnerAction::None, true},
                                         OwnershipCase{"component_disabled", OwnerAction::DisableComponent, true},
                                         OwnershipCase{"object_deactivated", OwnerAction::DeactivateObject, false},
                                         OwnershipCase{"parent_deactivated", OwnerAction::DeactivateParent, false},
                                         OwnershipCase{"object_destroyed", OwnerAction::DestroyObject, false},
                                         OwnershipCase{"component_destroyed", OwnerAction::DestroyComponent, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Routines, AnOwnerThatEndsOutsideTheRuntimeStopsItsRoutines) {
  // Neither destroyed nor deactivated through the runtime: the owner simply dies. Its routine
  // (a member function reading the owner) must never be resumed again.
  Runtime rt;
  auto owner = std::make_shared<Ticker>();
  auto handle = rt.StartRoutine(owner->Tick(), owner.get());
  rt.StepFrames(2, kDt);
  // Starting runs the first step at once, so two frames give 1 + 2 = 3 ticks.
  ASSERT_EQ(owner->ticks, 3);
  owner.reset();
  // Checked before any further frame: the owner's end alone must stop the routine and take it out
  // of the running count.
  EXPECT_FALSE(handle.IsRunning());
  EXPECT_EQ(rt.RunningRoutineCount(), 0u);
  // Tick() increments a member through `this`, so a resume here would write to freed memory.
  rt.StepFrames(2, kDt);
  EXPECT_FALSE(handle.IsRunning());
}

TEST(Routines, WorkerRoutinesSurviveSceneLoadsAndSceneRoutinesDoNot) {
  Runtime rt;
  Ticker* sceneTicker = nullptr;
  rt.Scenes().Add("a", [&](Runtime& r) { sceneTicker = &r.CreateObject("s").AddComponent<Ticker>(); });
  rt.Scenes().Add("b", [](Runtime&) {});
  auto& worker = rt.CreateObject("_Worker");
  rt.DontDestroyOnLoad(worker);
  auto& workerTicker = worker.AddComponent<Ticker>();
  rt.LoadScene(0);
  rt.StepFrames(2, kDt);
  // The handle is copied while scene "a" is alive, because loading scene "b" destroys the
  // component that `sceneTicker` points to.
  auto sceneHandle = sceneTicker->handle;
  ASSERT_TRUE(sceneHandle.IsRunning());
  rt.LoadScene(1);
  rt.StepFrames(2, kDt);
  EXPECT_FALSE(sceneHandle.IsRunning());
  EXPECT_TRUE(workerTicker.handle.IsRunning());
  const int ticks = workerTicker.ticks;
  rt.Step(kDt);
  // Exactly one more tick for one more frame: the scene loads neither stopped the worker's routine
  // nor left it scheduled twice.
  EXPECT_EQ(workerTicker.ticks, ticks + 1);
}

TEST(Routines, ExceptionEndsOnlyThatRoutineAndIsLogged) {
  LogCapture log;
  Runtime rt;
  int survivorTicks = 0;
  auto failing = []() -> Routine {
    co_yield NextFrame{};
    throw std::runtime_error("boom");
  };
  // The counter comes in as a reference parameter, not a capture: a coroutine frame keeps its
  // parameters, while captures stay in the closure object and are lost if that goes first.
  auto survivor = [](int& ticks) -> Routine {
    for (;;) {
      ++ticks;
      co_yield NextFrame{};
    }
  };
  // Started ahead of the survivor, so the throw in the first frame happens before the survivor's
  // turn in the same pass.
  auto bad = rt.StartRoutine(failing());
  auto good = rt.StartRoutine(survivor(survivorTicks));
  rt.StepFrames(3, kDt);
  EXPECT_FALSE(bad.IsRunning());
  EXPECT_TRUE(good.IsRunning());
  // One step at the start and one in each of three frames. A pass cut short by the exception would
  // leave this at 3.
  EXPECT_EQ(survivorTicks, 4);
  EXPECT_TRUE(log.Contains(LogKind::Exception, "boom"));
}

TEST(Routines, AFailureIsReportedWithTheNameOfTheFunctionThatMadeTheRoutine) {
  // Failing at the first step and after plain next-frame yields: nothing else has asked for the
  // routine's name or its out-of-line state before the exception.
  struct Maker {
    Routine Explode(int steps) {
      for (int i = 0; i < steps; ++i) co_yield NextFrame{};
      throw std::runtime_error("boom " + std::to_string(steps));
    }
  };
  // With 0 the throw happens inside StartRoutine itself, which must log it and still return a
  // handle. With 2 the start and the first frame each end in a yield, and the second frame throws.
  for (const int steps : {0, 2}) {
    SCOPED_TRACE(steps);
    LogCapture log;
    Runtime rt;
    Maker maker;
    auto handle = rt.StartRoutine(maker.Explode(steps));
    rt.StepFrames(3, kDt);
    EXPECT_FALSE(handle.IsRunning());
    EXPECT_TRUE(log.Contains(LogKind::Exception, "Maker::Explode: "))
        << (log.Texts(LogKind::Exception).empty() ? "" : log.Texts(LogKind::Exception).front());
    EXPECT_TRUE(log.Contains(LogKind::Exception, "boom " + std::to_string(steps)));
  }
  // Driven by hand, the exception comes out of MoveNext once; the routine is then done.
  Maker maker;
  // Creating the routine runs none of its body; the throw waits for the first MoveNext.
  Routine routine = maker.Explode(0);
  EXPECT_THROW(routine.MoveNext(), std::runtime_error);
  EXPECT_FALSE(routine.MoveNext());
  EXPECT_EQ(routine.FunctionName(), "Explode");
}

TEST(Routines, SteppingTheRuntimeFromARoutineSkipsTheNestedPassWithAnError) {
  // The routine is mid-step when it steps the runtime: the nested frame runs without a routine
  // pass (resuming the routine again there would resume a running coroutine), and says so.
  LogCapture log;
  Runtime rt;
  int steps = 0, ticks = 0;
  auto stepping = [](Runtime& runtime, int& n) -> Routine {
    for (;;) {
      // The count is 1 after the start, so the nested step happens in the first of the three outer
      // frames, while this routine is still executing.
      if (++n == 2) runtime.Step(kDt);
      co_yield NextFrame{};
    }
  };
  auto ticking = [](int& n) -> Routine {
    for (;;) {
      ++n;
      co_yield NextFrame{};
    }
  };
  auto outer = rt.StartRoutine(stepping(rt, steps));
  auto other = rt.StartRoutine(ticking(ticks));
  rt.StepFrames(3, kDt);
  EXPECT_TRUE(outer.IsRunning());
  EXPECT_TRUE(other.IsRunning());
  EXPECT_EQ(steps, 4);  // the start, then one step per outer frame
  // The nested frame adds no tick, and the outer pass still reaches this routine afterwards: 1 + 3
  // = 4. A nested pass that resumed it would give 5.
  EXPECT_EQ(ticks, 4);
  EXPECT_TRUE(log.Contains(LogKind::Error, "stepped from inside a routine"));
}

TEST(Routines, StopFromOutsideAndFromInside) {
  Runtime rt;
  int steps = 0;
  RoutineHandle self;
  auto selfStopping = [](int& n, RoutineHandle& me) -> Routine {
    for (;;) {
      if (++n == 2) me.Stop();
      co_yield NextFrame{};
    }
  };
  // The routine holds a reference to `self`, which is still empty during the first step because
  // StartRoutine has not returned yet. That is why the routine stops itself at its second step,
  // when the handle has been assigned.
  self = rt.StartRoutine(selfStopping(steps, self));
  EXPECT_TRUE(self.IsRunning());
  rt.StepFrames(5, kDt);
  EXPECT_FALSE(self.IsRunning());
  // The stop takes effect at the yield that ends the second step; the four remaining frames add
  // nothing.
  EXPECT_EQ(steps, 2);

  int other = 0;
  auto outside = rt.StartRoutine(selfStopping(other, self));
  outside.Stop();
  rt.StepFrames(3, kDt);
  EXPECT_EQ(other, 1);  // ran its first step inside the start only
  EXPECT_FALSE(outside.IsRunning());
}

// A step resumed from a next-frame wait can end in anything; the pass must see which, for the
// routine that did it and for the routines after it in the same list (which move up when it
// leaves). Five routines wait for the next frame each frame; the middle one, at its third
// step, ends its step as the case says.
enum class StepEnd { NextFrameInABox, Seconds, Return, Throw, StopSelf, StopSelfAndWaitSeconds };

// One way of ending the third step, with the outcome expected after it. For Seconds, the wait ends
// in the fifth of the ten frames and the routine then steps every frame, so frames 5 to 10 give 6
// steps.
struct StepEndCase {
  const char* name;
  StepEnd end;
  int laterSteps;  // the middle routine's steps over the ten frames after its third
  bool stillRunning;
};

class RoutineStepEnd : public testing::TestWithParam<StepEndCase> {};

TEST_P(RoutineStepEnd, ThePassResumesWhatIsDueOnceAFrame) {
  LogCapture log;
  Runtime rt;
  struct Counts {
    int middle = 0;
    int others[4] = {};
  } counts;
  RoutineHandle middle;
  auto plain = [](int& steps) -> Routine {
    for (;;) {
      ++steps;
      co_yield NextFrame{};
    }
  };
  auto special = [](int& steps, StepEnd end, RoutineHandle& self) -> Routine {
    for (;;) {
      if (++steps == 3) {
        switch (end) {
          case StepEnd::NextFrameInABox:
            // The same wait wrapped in the general instruction type must cost no extra frame,
            // hence 10 later steps, as with a plain NextFrame.
            co_yield WaitInstruction(NextFrame{});
            break;
          case StepEnd::Seconds:
            // The small margin keeps rounding in the summed frame times from moving the wake-up to
            // a sixth frame.
            co_yield WaitForSeconds{5 * kDt - 1e-6};  // due five frames later
            break;
          case StepEnd::Return:
            co_return;
          case StepEnd::Throw:
            throw std::runtime_error("third step");
          case StepEnd::StopSelf:
            self.Stop();
            co_yield NextFrame{};
            break;
          case StepEnd::StopSelfAndWaitSeconds:
            // The wait would fall due well within the ten frames, so a stopped routine wrongly
            // queued for its time would show up as a later step.
            self.Stop();
            co_yield WaitForSeconds{kDt};
            break;
        }
        // Skips the common yield below. Without this the resumed routine would wait one more frame
        // uncounted, giving 9 instead of 10 and 5 instead of 6.
        continue;
      }
      co_yield NextFrame{};
    }
  };
  rt.StartRoutine(plain(counts.others[0]));
  rt.StartRoutine(plain(counts.others[1]));
  // Started third, so two routines sit on either side of it in the list. `middle` is passed by
  // reference and first used at the third step, long after the assignment.
  middle = rt.StartRoutine(special(counts.middle, GetParam().end, middle));
  rt.StartRoutine(plain(counts.others[2]));
  rt.StartRoutine(plain(counts.others[3]));
  rt.StepFrames(2, kDt);  // the middle routine's third step
  ASSERT_EQ(counts.middle, 3);
  rt.StepFrames(10, kDt);
  EXPECT_EQ(counts.middle - 3, GetParam().laterSteps);
  EXPECT_EQ(middle.IsRunning(), GetParam().stillRunning);
  // A neighbour skipped when the list closes up would show 12, and one resumed twice in a frame
  // 14.
  for (int others : counts.others) EXPECT_EQ(others, 13);  // the start and twelve frames
  EXPECT_EQ(rt.RunningRoutineCount(), GetParam().stillRunning ? 5u : 4u);
  EXPECT_EQ(log.Contains(LogKind::Exception, "third step"), GetParam().end == StepEnd::Throw);
}

INSTANTIATE_TEST_SUITE_P(
    Routines, RoutineStepEnd,
    testing::Values(StepEndCase{"NextFrameInABox", StepEnd::NextFrameInABox, 10, true},
                    StepEndCase{"Seconds", StepEnd::Seconds, 6, true}, StepEndCase{"Return", StepEnd::Return, 0, false},
                    StepEndCase{"Throw", StepEnd::Throw, 0, false},
                    StepEndCase{"StopSelf", StepEnd::StopSelf, 0, false},
                    StepEndCase{"StopSelfAndWaitSeconds", StepEnd::StopSelfAndWaitSeconds, 0, false}),
    [](const testing::TestParamInfo<StepEndCase>& info) { return info.param.name; });

// A yielded routine takes its first step within the parent's own step, and the parent goes on in
// the same frame in which the child ends, so nesting costs no additional frame either way.
TEST(Routines, NestedRoutineRunsToCompletionBeforeTheParentGoesOn) {
  std::vector<std::string> trace;
  Runtime rt;
  auto child = [](std::vector<std::string>& t) -> Routine {
    t.push_back("child1");
    co_yield NextFrame{};
    t.push_back("child2");
  };
  auto parent = [&child](std::vector<std::string>& t) -> Routine {
    t.push_back("parent1");
    co_yield child(t);
    t.push_back("parent2");
  };
  auto handle = rt.StartRoutine(parent(trace));
  EXPECT_EQ(trace, (std::vector<std::string>{"parent1", "child1"}));
  rt.Step(kDt);
  EXPECT_EQ(trace, (std::vector<std::string>{"parent1", "child1", "child2", "parent2"}));
  EXPECT_FALSE(handle.IsRunning());
}

class Flag : public CustomYieldInstruction {
 public:
  bool released = false;
  bool KeepWaiting() override { return !released; }
};

// Gives the test the moment of completion, which the waiting code cannot influence.
class Operation : public AsyncOperation {
 public:
  void Finish() { Complete(); }
};

TEST(AsyncOperations, ContinuationsRunOnceInTheOrderAddedAndLateOnesAtOnce) {
  Operation op;
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) op.OnCompleted([&order, i] { order.push_back(i); });
  // One added while the others run goes at once, after the one that added it.
  op.OnCompleted([&] {
    order.push_back(3);
    op.OnCompleted([&] { order.push_back(4); });
  });
  EXPECT_TRUE(order.empty());
  op.Finish();
  // The second completion must change nothing; rerunning the continuations would repeat numbers in
  // `order`.
  op.Finish();
  // No Finish() follows, so 5 can only appear if a continuation added after completion runs inside
  // this call.
  op.OnCompleted([&] { order.push_back(5); });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(Routines, ConditionCustomAsyncAndPhysicsWaits) {
  Runtime rt;
  rt.SetFixedDeltaTime(0.02f);
  bool condition = false;
  auto flag = std::make_shared<Flag>();
  auto op = std::make_shared<Operation>();
  std::vector<std::string> trace;
  // Captures by reference, so this named closure and the locals it uses must stay alive for as
  // long as the routine is stepped.
  auto waiter = [&]() -> Routine {
    co_yield WaitUntil{[&] { return condition; }};
    trace.push_back("until");
    co_yield flag;
    trace.push_back("custom");
    co_yield std::static_pointer_cast<AsyncOperation>(op);
    trace.push_back("async");
    // Read before the wait, so that the check below can tell the very next physics step from a
    // later one.
    const auto step = rt.Time().physicsStepCount;
    co_yield WaitForFixedUpdate{};
    // A wrong resume point is recorded as "fixed?", which makes the final comparison of the trace
    // fail.
    trace.push_back(rt.Time().physicsStepCount == step + 1 && rt.Time().inFixedStep ? "fixed" : "fixed?");
  };
  rt.StartRoutine(waiter());
  rt.StepFrames(3, kDt);
  EXPECT_TRUE(trace.empty());
  condition = true;
  rt.Step(kDt);
  flag->released = true;
  rt.Step(kDt);
  op->Finish();
  rt.Step(kDt);
  // One frame of about 0.0167 s can pass without a 0.02 s physics step; two frames, about 0.0333
  // s, contain at least one.
  rt.StepFrames(2, kDt);
  EXPECT_EQ(trace, (std::vector<std::string>{"until", "custom", "async", "fixed"}));
}

// The names are available on routines that have never been stepped. Two calls of one member
// function share an owner name, whatever their arguments, and a lambda reports an empty one.
TEST(Routines, CarriesTheIdentityOfTheFunctionThatMadeIt) {
  struct Maker {
    Routine Blink(int) { co_yield NextFrame{}; }
  };
  Maker maker;
  Routine a = maker.Blink(1);
  Routine b = maker.Blink(2);
  EXPECT_EQ(a.FunctionName(), "Blink");
  EXPECT_EQ(a.OwnerName(), b.OwnerName());
  // Searched for as a substring, so the test does not depend on how the enclosing scopes are
  // spelled.
  EXPECT_NE(a.OwnerName().find("Maker"), std::string::npos);
  Routine lambda = []() -> Routine { co_yield NextFrame{}; }();
  EXPECT_EQ(lambda.OwnerName(), "");
}

}  // namespace
}  // namespace Engine
