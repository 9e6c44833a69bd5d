// Animators frame by frame: parameters, transitions with minimum times, triggers, enabling.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/animation/animator.h"
#include "platform/core/log.h"
#include "platform/core/runtime.h"
#include "tests/platform/animation/script.h"

namespace Engine {
namespace {

using testing::Script;
using Mode = AnimatorConditionMode;
using Type = AnimatorParameterType;

/// A hand with a turn gesture (minimum time), a come-on gesture, an idle variant chosen by an
/// int, and a wave from any state on a trigger.
std::shared_ptr<AnimatorController> HandController() {
  // A new controller is built on each call, so the broken-asset test can edit its own without
  // affecting other cases.
  auto c = std::make_shared<AnimatorController>();
  c->name = "Hand";
  // Speed starts at 1.0 so that the "Speed less than 0.5" condition on Pivot_Gel stays false until
  // a test lowers it.
  c->parameters = {{.name = "Turn", .type = Type::Bool},
                   {.name = "Move", .type = Type::Bool},
                   {.name = "IdleType", .type = Type::Int},
                   {.name = "Speed", .type = Type::Float, .defaultFloat = 1.0f},
                   {.name = "Wave", .type = Type::Trigger}};
  c->defaultState = "Idle";
  // The order matters to other code here: the broken-asset test reaches the Turn transition as
  // states[0].transitions[0] and the IdleType one as states[0].transitions[2]. An exitTime is the
  // number of seconds that must pass in the state before its transition may be taken.
  c->states = {
      {.name = "Idle",
       .transitions = {{.destination = "PivotTurnLeft", .conditions = {{"Turn", Mode::If}}, .exitTime = 0.3f},
                       {.destination = "Pivot_Gel", .conditions = {{"Move", Mode::If}}},
                       {.destination = "Special", .conditions = {{"IdleType", Mode::Greater, 3}}}}},
      {.name = "PivotTurnLeft", .transitions = {{.destination = "Idle", .conditions = {{"Turn", Mode::IfNot}}}}},
      {.name = "Pivot_Gel",
       .transitions = {{.destination = "Idle", .conditions = {{"Move", Mode::IfNot}, {"Speed", Mode::Less, 0.5f}}}}},
      {.name = "Special", .transitions = {}},
      {.name = "Waving", .transitions = {{.destination = "Idle", .conditions = {}, .exitTime = 0.2f}}},
  };
  // This transition belongs to no single state. Waving has no conditions on its way out, so 0.2 s
  // in the state is all it takes to return to Idle.
  c->anyStateTransitions = {{.destination = "Waving", .conditions = {{"Wave", Mode::If}}}};
  return c;
}

// The length of `expected` sets how many frames run. It must not be empty, because the test reads
// its last element, and an action keyed beyond that length would never run.
struct StateCase {
  const char* name;
  std::map<int, std::function<void(Animator&)>> actions;  // run in that frame's per-frame hook
  std::vector<std::string> expected;                      // state after each frame of 0.1 s
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of a dump of the struct's bytes.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class AnimatorStates : public ::testing::TestWithParam<StateCase> {};

TEST_P(AnimatorStates, StatePerFrame) {
  const StateCase& c = GetParam();
  // The intact asset must report no problems. The broken-asset test relies on this when it expects
  // exactly one problem after one edit.
  EXPECT_TRUE(HandController()->Check().empty());
  Runtime rt;
  auto& hand = rt.CreateObject("hand").AddComponent<Animator>();
  hand.runtimeAnimatorController = HandController();
  // Script counts frames from 1, so key 1 acts in the first Step below. The animator picks its
  // transitions after this hook has run: Move set in frame 1 already shows as Pivot_Gel after
  // frame 1.
  rt.CreateObject("driver").AddComponent<Script>([&](int frame) {
    if (auto it = c.actions.find(frame); it != c.actions.end()) it->second(hand);
  });
  std::vector<std::string> states;
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    rt.Step(0.1);
    states.push_back(hand.GetCurrentStateName(0));
  }
  // The whole sequence is compared at once, so a failure shows every frame's state instead of only
  // the first wrong one.
  EXPECT_EQ(states, c.expected);
  EXPECT_TRUE(hand.IsInState(c.expected.back()));
  // The controller describes states for index 0 only, and asking for index 1 gives an empty name.
  EXPECT_EQ(hand.GetCurrentStateName(1), "");
}

// Turn is set in frame 1, but time in Idle reads 0.1, 0.2 and then 0.3, so the state changes in
// frame 3; the way back has no minimum and is taken in frame 4. Clearing Move in frame 2 is not
// enough to leave Pivot_Gel while Speed is 1.0; lowering it to 0.25 in frame 3 is. IdleType 3
// fails "greater than 3" and 4 passes. Waving is entered in frame 1 and left in frame 3, and
// staying in Idle afterwards shows that the trigger was used up.
INSTANTIATE_TEST_SUITE_P(Cases, AnimatorStates,
                         ::testing::Values(StateCase{"BoolWaitsForTheMinimumTimeInTheState",
                                                     {{1, [](Animator& a) { a.SetBool("Turn", true); }},
                                                      {4, [](Animator& a) { a.SetBool("Turn", false); }}},
                                                     {"Idle", "Idle", "PivotTurnLeft", "Idle"}},
                                           StateCase{"AllConditionsMustHold",
                                                     {{1, [](Animator& a) { a.SetBool("Move", true); }},
                                                      {2, [](Animator& a) { a.SetBool("Move", false); }},
                                                      {3, [](Animator& a) { a.SetFloat("Speed", 0.25f); }}},
                                                     {"Pivot_Gel", "Pivot_Gel", "Idle"}},
                                           StateCase{"IntGreaterIsStrict",
                                                     {{1, [](Animator& a) { a.SetInteger("IdleType", 3); }},
                                                      {2, [](Animator& a) { a.SetInteger("IdleType", 4); }}},
                                                     {"Idle", "Special", "Special"}},
                                           StateCase{"TriggerFromAnyStateIsConsumed",
                                                     {{1, [](Animator& a) { a.SetTrigger("Wave"); }}},
                                                     {"Waving", "Waving", "Idle", "Idle", "Idle"}},
                                           StateCase{"DisabledAnimatorHoldsItsState",
                                                     {{1,
                                                       [](Animator& a) {
                                                         a.SetEnabled(false);
                                                         // The animator is already disabled when this write
                                                         // arrives, yet the value is kept. Nothing moves in
                                                         // frames 1 to 3, and enabling it in frame 4 takes
                                                         // the transition in that same frame.
                                                         a.SetBool("Move", true);
                                                       }},
                                                      {4, [](Animator& a) { a.SetEnabled(true); }}},
                                                     {"Idle", "Idle", "Idle", "Pivot_Gel"}}),
                         [](const auto& info) { return std::string(info.param.name); });

/// Sets a parameter on another object's animator from its own creation hook.
class IdleChooser : public Component {
 public:
  Ref<Animator> lowerHand;
  // The value 4 is just above the threshold of 3, so if it survives, it leads to Special.
  void Awake() override { lowerHand->SetInteger("IdleType", 4); }
};

TEST(Animator, ValueSetBeforeTheAnimatorsCreationHookSurvivesBinding) {
  Runtime rt;
  {
    Runtime::CreationBatch batch(rt);  // hooks run in creation order: the chooser's first
    auto& chooser = rt.CreateObject("pool").AddComponent<IdleChooser>();
    auto& hand = rt.CreateObject("hand").AddComponent<Animator>();
    hand.runtimeAnimatorController = HandController();
    // The reference must be set before the batch ends, because the chooser's Awake dereferences
    // it.
    chooser.lowerHand = hand;
  }
  auto* hand = rt.FindObjectOfType<Animator>();
  // Binding the asset fills in declared defaults only where nothing was written before, so 4 stays
  // while Speed below gets its 1.0.
  EXPECT_EQ(hand->GetInteger("IdleType"), 4);
  EXPECT_FLOAT_EQ(hand->GetFloat("Speed"), 1.0f);  // declared default
  rt.Step(0.1);
  EXPECT_TRUE(hand->IsInState("Special"));
}

TEST(Animator, UnknownOrMismatchedParametersAreHarmlessAndWarnOnce) {
  LogCapture log;
  Runtime rt;
  auto& animator = rt.CreateObject("walker").AddComponent<Animator>();  // no asset
  // Reading a parameter that does not exist gives the zero value of the requested type and does
  // not create it. The two repeated reads that follow, one of another type, add no further
  // warning.
  EXPECT_FALSE(animator.GetBool("Walk"));
  EXPECT_FALSE(animator.GetBool("Walk"));
  EXPECT_EQ(animator.GetInteger("Walk"), 0);
  animator.SetBool("Walk", true);  // created by its first write
  animator.SetInteger("Walk", 7);  // wrong kind: ignored
  // A second write of the wrong kind must add no warning, which keeps the total below at two.
  animator.SetInteger("Walk", 8);
  EXPECT_TRUE(animator.GetBool("Walk"));
  EXPECT_EQ(animator.GetCurrentStateName(), "");
  // Without an asset the current name is empty, but that must not count as being in a state called
  // "".
  EXPECT_FALSE(animator.IsInState(""));
  // Running frames without an asset must not log anything either, so the warnings are counted
  // after these steps.
  rt.StepFrames(3, 0.1);
  EXPECT_EQ(log.Texts(LogKind::Warning).size(), 2u);  // one for the reads, one for the writes

  ComponentState state;
  animator.SetFloat("Speed", 0.5f);
  animator.DescribeState(state);
  // The three entries are the state and the two parameters created by writes. Later checks index
  // into them, hence the ASSERT.
  ASSERT_EQ(state.Entries().size(), 3u);
  EXPECT_EQ(state.Entries()[0].first, "state");
  // Speed comes before Walk although Walk was written first, so the entries do not follow the
  // order of writes.
  EXPECT_EQ(state.Entries()[1].first, "parameters.Speed");
  // The float is reported as a double. 0.5 has an exact binary form, so exact equality is fine
  // here.
  EXPECT_EQ(std::get<double>(state.Entries()[1].second), 0.5);
  EXPECT_EQ(std::get<bool>(state.Entries()[2].second), true);
}

TEST(AnimatorController, CheckNamesEveryProblemOfABrokenAsset) {
  struct Case {
    const char* name;
    std::function<void(AnimatorController&)> breakIt;
    const char* fragment;
  };
  // Each edit breaks one thing only. The second Idle has no transitions, for example, so the
  // repeated name is the only thing to report.
  const Case cases[] = {
      {"UnknownDestination", [](auto& c) { c.states[0].transitions[0].destination = "Nowhere"; },
       "\"Nowhere\": no such state"},
      {"UndeclaredParameter", [](auto& c) { c.states[0].transitions[0].conditions[0].parameter = "Tunr"; },
       "\"Tunr\" is not declared"},
      {"TestDoesNotFitKind", [](auto& c) { c.states[0].transitions[2].conditions[0].mode = Mode::If; },
       "does not fit parameter \"IdleType\""},
      {"DuplicateState", [](auto& c) { c.states.push_back({.name = "Idle", .transitions = {}}); },
       "state \"Idle\" is declared twice"},
      {"UnknownDefault", [](auto& c) { c.defaultState = "Sleep"; }, "default state \"Sleep\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto controller = HandController();
    c.breakIt(*controller);
    const auto problems = controller->Check();
    // Exactly one problem means that a fault does not set off follow-up reports. The ASSERT also
    // guards the read of problems[0] below.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find(c.fragment), std::string::npos) << problems[0];
  }
}

}  // namespace
}  // namespace Engine
