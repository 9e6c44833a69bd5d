// Keyed routines frame by frame on the virtual clock: keys, refusal and override, stops,
// finish order, delayed actions and the worker.
#include "gm/foundation/tolmar_coroutine/coroutine_controller.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "gm/foundation/tolmar_coroutine/action_extensions.h"
#include "gm/foundation/tolmar_coroutine/coroutine_worker.h"
#include "gm/foundation/tolmar_coroutine/enumerator_extensions.h"
#include "gm/foundation/tolmar_log/tol_log.h"
#include "platform/core/log.h"
#include "platform/core/runtime.h"

using Engine::LogKind;
using TolmarCoroutine::ActionExtensions;
using TolmarCoroutine::CoroutineController;
using TolmarCoroutine::CoroutineWorker;
using TolmarCoroutine::EnumeratorExtensions;
using TolmarCoroutine::TolCoroutine;

namespace {

// Exact dyadic step so that second counts land on whole frames.
constexpr double kDt = 0.25;

// The tests compare whole log messages, so a change to the wording or the line break here must
// match what the controller logs. AlreadyExists puts the key in place of {k}.
const char* const kAlreadyExists =
    "[CoroutineController] : Coroutine ALREADY exists! Key: {k}\n"
    "Hint: You can override it or if you want multiple instances then give this coroutine a key!";

// The Jobs routines and the event handlers are static or captureless and can't reach the fixture,
// so they write through this pointer. It is set from SetUp to TearDown, and Record uses it without
// a null check.
std::vector<std::string>* gEvents = nullptr;
std::uint64_t Frame() { return Engine::Runtime::Current().Time().frameCount; }
// Prefixes each entry with the current frame, as in "f4 first end", so one comparison checks both
// the order and the timing of events.
void Record(const std::string& what) { gEvents->push_back("f" + std::to_string(Frame()) + " " + what); }

/// Routine-producing methods; every routine of one method shares a generated key.
struct Jobs {
  /// Records each step, waiting `seconds` of real time between steps (0 = next frame).
  static Engine::Routine Steps(std::string tag, int steps, double seconds) {
    // The loop yields after its last step too, so the end comes one frame after that step. With 3
    // steps and no wait, a routine started at f0 steps at f1, f2 and f3 and ends at f4.
    for (int i = 0; i < steps; ++i) {
      Record(tag + " step " + std::to_string(i));
      if (seconds > 0)
        co_yield Engine::WaitForSecondsRealtime{seconds};
      else
        co_yield Engine::NextFrame{};
    }
    Record(tag + " end");
  }
  static Engine::Routine Other() { co_yield Engine::NextFrame{}; }
  // Yields once before throwing, so the exception comes out of a later frame's step and not out of
  // the first one: started at f0, first step at f1, throw at f2.
  static Engine::Routine Throws() {
    co_yield Engine::NextFrame{};
    throw std::runtime_error("boom");
  }
};

// Collects controller events, finish callbacks and routine steps in one list, so that a test can
// check how they interleave. Each test gets its own runtime, whose frame count starts at 0.
class CoroutineControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both logger settings are static and outlive the fixture, which is why TearDown puts them
    // back. The Debug level matters to the stop test, which expects a "[DEBUG]" entry.
    TolmarLog::TolLog::IsDebugModeOn = true;
    CoroutineController::Log().DebugLevel = TolmarLog::DebugLevels::Debug;
    gEvents = &events_;
    CoroutineController::CoroutineStarted().Add([](TolCoroutine& c) { Record("started " + c.Key); });
    CoroutineController::CoroutineFinished().Add(
        [](TolCoroutine& c, bool stopped) { Record("finished " + c.Key + (stopped ? " stopped" : " ended")); });
  }
  // Runs before the fixture's members are destroyed, so gEvents is already null when events_ goes
  // away.
  void TearDown() override {
    CoroutineController::Log().DebugLevel = TolmarLog::DebugLevels::Warning;
    TolmarLog::TolLog::IsDebugModeOn = false;
    gEvents = nullptr;
  }
  void Step(int frames = 1) { rt_.StepFrames(frames, kDt); }
  // The tag is captured by value because the callback runs frames after the call that created it.
  // Its argument is true for a stopped or replaced routine and false for one that ended by itself.
  static CoroutineController::FinishedCallback Callback(std::string tag) {
    return [tag](bool stopped) { Record(tag + " onFinished " + (stopped ? "true" : "false")); };
  }
  // Rebuilds the key expected from the controller: owner name followed directly by function name.
  // Arguments play no part, so two calls of one method collide unless they are given explicit
  // keys.
  static std::string KeyOf(const Engine::Routine& r) { return r.OwnerName() + r.FunctionName(); }
  std::vector<std::string> Errors() const { return capture_.Texts(LogKind::Error); }
  static std::string AlreadyExists(const std::string& key) {
    std::string s = kAlreadyExists;
    return s.replace(s.find("{k}"), 3, key);
  }

  // Declared before rt_, so it is constructed first and destroyed last, and is in place for the
  // runtime's whole life.
  Engine::LogCapture capture_;
  Engine::Runtime rt_;
  std::vector<std::string> events_;
};

TEST_F(CoroutineControllerTest, GeneratedKeyIsPerMethodAndEmptyWithoutOwner) {
  const std::string key = KeyOf(Jobs::Steps("a", 1, 0));
  EXPECT_NE(key.find("Jobs"), std::string::npos);
  EXPECT_NE(key, KeyOf(Jobs::Other()));
  CoroutineController::StartCoroutine(Jobs::Steps("a", 3, 0));
  // Another routine object of the same method, with other arguments, has the same key.
  EXPECT_TRUE(CoroutineController::IsCoroutineRunning(Jobs::Steps("b", 9, 1)));
  EXPECT_FALSE(CoroutineController::IsCoroutineRunning(Jobs::Other()));
  // A routine that belongs to no named class is still accepted and registered, beside the Jobs
  // routine rather than in its place.
  auto lambda = []() -> Engine::Routine { co_yield Engine::NextFrame{}; };
  CoroutineController::StartCoroutine(lambda());
  EXPECT_TRUE(CoroutineController::Coroutines().contains(""));
  EXPECT_TRUE(CoroutineController::Coroutines().contains(key));
}

TEST_F(CoroutineControllerTest, SecondStartWithoutOverrideIsRefused) {
  // The routines differ in tag but share a generated key, so the second start must leave no trace
  // except the error: no event, no step and no callback.
  CoroutineController::StartCoroutine(Jobs::Steps("first", 3, 0), false, Callback("first"));
  CoroutineController::StartCoroutine(Jobs::Steps("second", 3, 0), false, Callback("second"));
  // Creating a routine just to read its key runs none of its body. With zero steps, a body that
  // ran at once would record " end" at f0, and the event list below has no such entry.
  const std::string key = KeyOf(Jobs::Steps("", 0, 0));
  EXPECT_EQ(Errors(), std::vector<std::string>{AlreadyExists(key)});
  Step(4);
  // On a natural end the routine's own callback comes first and the CoroutineFinished event
  // second, both in the frame of the last step. A stop reverses this order.
  EXPECT_EQ(events_,
            (std::vector<std::string>{"f0 started " + key, "f1 first step 0", "f2 first step 1", "f3 first step 2",
                                      "f4 first end", "f4 first onFinished false", "f4 finished " + key + " ended"}));
}

TEST_F(CoroutineControllerTest, OverrideReplacesAtOnceAndLateFinishLeavesNewRegistration) {
  const std::string key = "job";
  CoroutineController::StartCoroutine(Jobs::Steps("first", 5, 1.0), key, false, Callback("first"));
  Step(1);  // first step 0, now waiting one second (until f5)
  CoroutineWorker& worker = CoroutineWorker::Instance();
  // The worker lists keys, not live routine bodies. After the override the first routine is still
  // waiting, yet "job" must appear once.
  EXPECT_EQ(worker.ActiveCoroutines, std::vector<std::string>{key});
  events_.clear();
  CoroutineController::StartCoroutine(Jobs::Steps("second", 9, 0), key, true, Callback("second"));
  // Replacing raises the old routine's finish and the new one's start inside the call, in that
  // order, without waiting for a frame.
  EXPECT_EQ(events_, (std::vector<std::string>{"f1 finished job stopped", "f1 started job"}));
  EXPECT_EQ(worker.ActiveCoroutines, std::vector<std::string>{key});
  // Kept so that the entry can be compared by identity later. The key alone would not show whether
  // the first routine's late finish had swapped or dropped the registration.
  std::shared_ptr<TolCoroutine> second = CoroutineController::Coroutines().at(key);
  events_.clear();
  Step(4);  // first's wait is over at f5
  // The first routine's callback waits for its one-second wait to run out: 4 frames from f1 is f5.
  // No second "finished job" follows, because that event was already raised by the override.
  EXPECT_EQ(events_, (std::vector<std::string>{"f2 second step 0", "f3 second step 1", "f4 second step 2",
                                               "f5 first onFinished true", "f5 second step 3"}));
  // The first one's late finish did not touch the new registration.
  EXPECT_EQ(CoroutineController::Coroutines().at(key), second);
  EXPECT_TRUE(CoroutineController::IsCoroutineRunning(key));
  EXPECT_EQ(worker.ActiveCoroutines, std::vector<std::string>{key});
  EXPECT_TRUE(Errors().empty());
}

TEST_F(CoroutineControllerTest, DistinctKeysRunSideBySide) {
  // The plain literal is deliberate. A const char* converts to bool more readily than to
  // std::string, so it could bind to the form that takes the override flag and run under the
  // generated key. The checks for "a" would then fail.
  CoroutineController::StartCoroutine(Jobs::Steps("a", 2, 0), "a");
  CoroutineController::StartCoroutine(Jobs::Steps("b", 2, 0), std::string("b"));
  Step(1);
  EXPECT_TRUE(CoroutineController::IsCoroutineRunning("a"));
  EXPECT_TRUE(CoroutineController::IsCoroutineRunning("b"));
  EXPECT_EQ(CoroutineWorker::Instance().ActiveCoroutines, (std::vector<std::string>{"a", "b"}));
  // Brings the clock to f3, where both two-step routines end, so the registrations and the
  // worker's list must empty together.
  Step(2);
  EXPECT_TRUE(CoroutineController::Coroutines().empty());
  EXPECT_TRUE(CoroutineWorker::Instance().ActiveCoroutines.empty());
  EXPECT_TRUE(Errors().empty());
}

TEST_F(CoroutineControllerTest, NaturalEndCallsBackWhileRegisteredThenFrees) {
  // Both flags start at the opposite of the expected value, so a callback that never runs fails
  // the test.
  bool registeredInCallback = false, runningInCallback = true;
  CoroutineController::StartCoroutine(Jobs::Steps("r", 2, 0), "r", false, [&](bool stopped) {
    // Within the callback the key is still taken but the routine no longer counts as running. Code
    // that asks whether a key is free must therefore not treat the two queries as the same.
    registeredInCallback = CoroutineController::Coroutines().contains("r");
    runningInCallback = CoroutineController::IsCoroutineRunning("r");
    Record(std::string("onFinished ") + (stopped ? "true" : "false"));
  });
  Step(3);
  EXPECT_EQ(events_, (std::vector<std::string>{"f0 started r", "f1 r step 0", "f2 r step 1", "f3 r end",
                                               "f3 onFinished false", "f3 finished r ended"}));
  EXPECT_TRUE(registeredInCallback);
  EXPECT_FALSE(runningInCallback);
  EXPECT_FALSE(CoroutineController::IsCoroutineRunning("r"));
  EXPECT_FALSE(CoroutineController::Coroutines().contains("r"));
}

TEST_F(CoroutineControllerTest, AbsentRoutineWithKeyEndsOneFrameLater) {
  // A default-constructed Routine has no body, but with an explicit key it still goes through the
  // full cycle: start event, callback and finish event, with the end on the first frame.
  CoroutineController::StartCoroutine(Engine::Routine(), "none", false, Callback("none"));
  Step(1);
  EXPECT_EQ(events_,
            (std::vector<std::string>{"f0 started none", "f1 none onFinished false", "f1 finished none ended"}));
}

TEST_F(CoroutineControllerTest, StopByKeyRaisesAtOnceAndCallbackAfterPendingWait) {
  CoroutineController::StartCoroutine(Jobs::Steps("s", 5, 1.0), "s", false, Callback("s"));
  Step(1);
  events_.clear();
  CoroutineController::StopCoroutine("s");
  // The stop frees the key and raises the event at f1, inside the call. The callback follows at
  // f5, when the pending one-second wait is over, and raises no second event.
  EXPECT_EQ(events_, std::vector<std::string>{"f1 finished s stopped"});
  EXPECT_FALSE(CoroutineController::IsCoroutineRunning("s"));
  Step(4);
  EXPECT_EQ(events_, (std::vector<std::string>{"f1 finished s stopped", "f5 s onFinished true"}));
  EXPECT_EQ(capture_.Texts(LogKind::Warning).back(), "[DEBUG] [CoroutineController] : Coroutine is STOPPED! Key: s");
  // The key was freed by the first stop, so stopping again is reported as an error. This comes
  // after the warning check because that check reads the last warning.
  CoroutineController::StopCoroutine("s");
  CoroutineController::StopCoroutine(Engine::Routine());  // absent routine: silently nothing
  EXPECT_EQ(Errors(), std::vector<std::string>{"[CoroutineController] : Coroutine does NOT exist! Key: s"});
}

TEST_F(CoroutineControllerTest, StopByRoutineUsesGeneratedKey) {
  CoroutineController::StartCoroutine(Jobs::Steps("x", 9, 0));
  Step(1);
  // The routine passed here is never run. It supplies the generated key, so its different
  // arguments still stop the one started above.
  EnumeratorExtensions::StopCoroutine(Jobs::Steps("other args", 1, 0));
  EXPECT_FALSE(CoroutineController::IsCoroutineRunning(Jobs::Steps("", 1, 0)));
}

TEST_F(CoroutineControllerTest, ExtensionStopByKeyIgnoresTheRoutine) {
  CoroutineController::StartCoroutine(Jobs::Steps("k", 9, 0), "k");
  CoroutineController::StartCoroutine(Jobs::Other());
  // When a key is given it decides alone. Other is running under its generated key, so a stop that
  // looked at the routine would end the wrong one.
  EnumeratorExtensions::StopCoroutine(Jobs::Other(), "k");
  EXPECT_FALSE(CoroutineController::IsCoroutineRunning("k"));
  EXPECT_TRUE(CoroutineController::IsCoroutineRunning(Jobs::Other()));
}

// One row of the delay table. Each row waits 2 seconds and differs in whether a key is given and
// in which clock the wait follows.
struct DelayCase {
  const char* name;
  bool keyed;
  bool ignoreTimeScale;
  float timeScale;
  int expectedFrame;  // -1: not within the frames stepped
};

class DelayedActionTest : public CoroutineControllerTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(DelayedActionTest, FiresAfterItsDelay) {
  const DelayCase& c = GetParam();
  rt_.SetTimeScale(c.timeScale);
  int firedAt = -1;
  auto action = [&] { firedAt = static_cast<int>(Frame()); };
  // Passing std::nullopt selects the unkeyed path, which registers nothing and raises no events.
  // The keyed path goes through the controller's registration.
  if (c.keyed)
    CoroutineController::DoAfterGivenTime(2, action, "delay", false, c.ignoreTimeScale);
  else
    CoroutineController::DoAfterGivenTime(2, action, std::nullopt, false, c.ignoreTimeScale);
  // 20 frames go past the latest expected firing at f16, where half speed advances 0.125 s per
  // frame and 2 / 0.125 = 16. At time scale 0 a scaled wait makes no progress.
  Step(20);
  EXPECT_EQ(firedAt, c.expectedFrame);
  // A keyed delay that fired has freed its key; one that is still waiting keeps it.
  EXPECT_EQ(CoroutineController::Coroutines().contains("delay"), c.keyed && c.expectedFrame < 0);
  if (!c.keyed) {
    for (const auto& e : events_) EXPECT_EQ(e.find("started"), std::string::npos) << "unkeyed raises no events";
  }
}

// 2 seconds at 0.25 s per frame: 8 frames; a keyed wait starts one frame later.
INSTANTIATE_TEST_SUITE_P(Table, DelayedActionTest,
                         ::testing::Values(DelayCase{"unkeyed_real", false, true, 1, 8},
                                           DelayCase{"keyed_real", true, true, 1, 9},
                                           DelayCase{"unkeyed_real_scale0", false, true, 0, 8},
                                           DelayCase{"keyed_real_scale0", true, true, 0, 9},
                                           DelayCase{"unkeyed_scaled_half", false, false, 0.5f, 16},
                                           DelayCase{"keyed_scaled_scale0", true, false, 0, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoroutineControllerTest, KeyedActionRunsWhileKeyRegisteredAndReschedulesOnlyWithOverride) {
  std::vector<std::string> seen;
  int runs = 0;
  // Declared as std::function, not auto, because the body passes the action itself on by name.
  std::function<void()> action = [&] {
    ++runs;
    seen.push_back(CoroutineController::IsCoroutineRunning("retry") ? "running" : "free");
    // The order of these two calls matters. The key is still held while its action runs, so the
    // plain call is refused with an error, and then the override takes the key over. The check on
    // runs stops the second run from scheduling a third.
    if (runs == 1) CoroutineController::DoAfterGivenTime(1, action, "retry");        // refused
    if (runs == 1) CoroutineController::DoAfterGivenTime(1, action, "retry", true);  // replaces
  };
  CoroutineController::DoAfterGivenTime(1, action, "retry");
  Step(30);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"running", "running"}));
  EXPECT_EQ(Errors(), std::vector<std::string>{AlreadyExists("retry")});
  // The second delay survived the end of the first one, which it had replaced, and freed the key
  // when it finished itself.
  EXPECT_FALSE(CoroutineController::Coroutines().contains("retry"));
}

TEST_F(CoroutineControllerTest, ActionExtensionAndFixedUpdateDelays) {
  std::vector<std::string> fired;
  ActionExtensions::DoAfterGivenTime([&] { fired.push_back("ext f" + std::to_string(Frame())); }, 0.5f, "ext");
  // A fixed step of 0.5 s spans two frames, so the first fixed update falls at f2. The keyed form
  // comes one frame later at f3, as does the keyed 0.5 s delay: 2 frames plus 1.
  rt_.SetFixedDeltaTime(0.5f);
  CoroutineController::DoAfterFixedUpdate([&] { fired.push_back("fixed f" + std::to_string(Frame())); });
  CoroutineController::DoAfterFixedUpdate([&] { fired.push_back("fixed keyed f" + std::to_string(Frame())); }, "fx");
  CoroutineController::DoAfterFixedUpdate([&] { fired.push_back("dup"); }, "fx");  // key taken: refused
  Step(6);
  EXPECT_EQ(fired, (std::vector<std::string>{"fixed f2", "ext f3", "fixed keyed f3"}));
  EXPECT_EQ(Errors(), std::vector<std::string>{AlreadyExists("fx")});
}

TEST_F(CoroutineControllerTest, ThrowingStepEndsRoutineAndFreesKey) {
  CoroutineController::StartCoroutine(Jobs::Throws(), "t", false, Callback("t"));
  CoroutineController::StartCoroutine(Jobs::Steps("other", 3, 0), "o");
  Step(4);
  EXPECT_EQ(capture_.Texts(LogKind::Exception).size(), 1u);
  EXPECT_FALSE(CoroutineController::Coroutines().contains("t"));
  std::vector<std::string> tEvents;
  for (const auto& e : events_)
    if (e.find(" t") != std::string::npos) tEvents.push_back(e);
  // A throw counts as an ordinary end, not as a stop: the callback gets false, the event says
  // "ended" and the key is freed. The filter on " t" works because no entry of the other routine
  // contains it.
  EXPECT_EQ(tEvents, (std::vector<std::string>{"f0 started t", "f2 t onFinished false", "f2 finished t ended"}));
  EXPECT_EQ(events_.back(), "f4 finished o ended");  // the other routine was not disturbed
}

TEST_F(CoroutineControllerTest, WorkerIsOnePersistentObjectThatSurvivesSceneLoads) {
  rt_.Scenes().Add("one", [](Engine::Runtime&) {});
  rt_.Scenes().Add("two", [](Engine::Runtime&) {});
  rt_.LoadScene(0);
  Step(1);
  // Started at f1 and not yet stepped when the next scene loads. Its six steps run from f2 to f7
  // and it ends at f8, so a worker lost with the first scene would leave the last event missing.
  CoroutineController::StartCoroutine(Jobs::Steps("p", 6, 0), "p");
  CoroutineWorker* worker = &CoroutineWorker::Instance();
  EXPECT_EQ(worker->Name(), "_CoroutineWorker");
  rt_.LoadScene(1);
  Step(8);
  EXPECT_EQ(&CoroutineWorker::Instance(), worker);
  EXPECT_EQ(events_.back(), "f8 finished p ended");
}

}  // namespace
