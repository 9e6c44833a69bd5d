// Scene objects: hierarchy, active flags and their hooks, lookups, handles.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/core/runtime.h"
#include "platform/core/scene_singleton.h"

namespace Engine {
namespace {

// Checks scene objects by changing them through a Runtime and comparing the hooks that ran, the
// lookups and the handles with what is expected. Hook calls go through Record into a trace owned
// by the test, prefixed with the object's name. Several cases look twice, once right after Destroy
// and once after a Step, because removal is put off to the frame's end. The trace pointer is set
// after AddComponent returns, so hooks that run inside that call go unrecorded.
struct Hooks : Component {
  std::vector<std::string>* trace = nullptr;
  void Record(const char* what) {
    if (trace) trace->push_back(Name() + what);
  }
  void Awake() override { Record(":awake"); }
  void OnEnable() override { Record(":enable"); }
  void OnDisable() override { Record(":disable"); }
  void OnDestroy() override { Record(":destroy"); }
};

TEST(Objects, ActiveFlagsDriveAwakeEnableAndDisable) {
  std::vector<std::string> trace;
  Runtime rt;
  auto& parent = rt.CreateObject("p");
  // Deactivating the parent before the child exists holds back the child's creation hooks, which
  // leaves time to set the trace pointer.
  parent.SetActive(false);
  auto& child = rt.CreateObject("c", &parent.GetTransform());
  child.AddComponent<Hooks>().trace = &trace;
  // The child's own flag is untouched; only the combined state with its parent is inactive.
  EXPECT_TRUE(child.ActiveSelf());
  EXPECT_FALSE(child.ActiveInHierarchy());
  EXPECT_TRUE(trace.empty());  // created inactive: awake waits
  // Gives awake and enable together. Switching the child off and on then gives disable and enable
  // without a second awake.
  parent.SetActive(true);
  child.SetActive(false);
  child.SetActive(true);
  // A disabled component no longer reacts to its object's active state, so the parent's later
  // toggles add nothing and the removal gives only "c:destroy".
  child.GetComponent<Hooks>()->SetEnabled(false);
  parent.SetActive(false);  // already disabled: nothing more
  parent.SetActive(true);
  rt.Destroy(parent);
  rt.Step(0.1);
  EXPECT_EQ(trace,
            (std::vector<std::string>{"c:awake", "c:enable", "c:disable", "c:enable", "c:disable", "c:destroy"}));
}

TEST(Objects, WorldPoseFollowsParentsAndSetParentKeepsIt) {
  Runtime rt;
  auto& parent = rt.CreateObject("p");
  parent.GetTransform().SetPosition({1, 0, 0});
  parent.GetTransform().SetEulerAngles({0, 90, 0});
  auto& child = rt.CreateObject("c", &parent.GetTransform());
  child.GetTransform().SetLocalPosition({0, 0, 2});  // 2 ahead of the parent, which faces +x
  // A turn of 90 degrees about y takes (0, 0, 2) to (2, 0, 0); adding the parent's (1, 0, 0) gives
  // (3, 0, 0).
  EXPECT_TRUE(Approximately(child.GetTransform().Position(), Vector3{3, 0, 0}));
  // Detaching keeps the world pose, so the local values are rewritten: the position from (0, 0, 2)
  // to (3, 0, 0), and the turn about y becomes the child's own 90 degrees.
  child.GetTransform().SetParent(nullptr);
  EXPECT_TRUE(Approximately(child.GetTransform().Position(), Vector3{3, 0, 0}));
  EXPECT_NEAR(child.GetTransform().EulerAngles().y, 90.0f, 1e-3);
  // A cycle is refused.
  child.GetTransform().SetParent(&parent.GetTransform());
  // The call does not throw; the parent simply stays a root.
  parent.GetTransform().SetParent(&child.GetTransform());
  EXPECT_EQ(parent.GetTransform().Parent(), nullptr);
}

TEST(Objects, LookupsSeeActiveObjectsAndOptionallyInactiveOnes) {
  std::vector<std::string> trace;
  Runtime rt;
  auto& root = rt.CreateObject("root");
  root.SetTag("MainCamera");
  auto& hidden = rt.CreateObject("hidden", &root.GetTransform());
  hidden.AddComponent<Hooks>().trace = &trace;
  hidden.SetActive(false);
  EXPECT_EQ(rt.FindWithTag("MainCamera"), &root);
  EXPECT_EQ(rt.Find("hidden"), nullptr);
  EXPECT_EQ(root.GetComponentInChildren<Hooks>(), nullptr);
  EXPECT_NE(root.GetComponentInChildren<Hooks>(true), nullptr);
  EXPECT_EQ(rt.FindObjectOfType<Hooks>(), nullptr);
  EXPECT_NE(rt.FindObjectOfType<Hooks>(true), nullptr);
  // Unlike the runtime's Find, the transform's lookup among its children also returns an inactive
  // one.
  EXPECT_EQ(root.GetTransform().Find("hidden"), &hidden.GetTransform());
  // Layer names are checked against a known set, so a misspelt one throws.
  EXPECT_THROW(root.SetLayer("NoSuchLayer"), std::invalid_argument);
  root.SetLayer("MouseControl");
  EXPECT_EQ(root.Layer(), "MouseControl");
}

TEST(Objects, ComponentHandleReadsEmptyAfterRemoval) {
  std::vector<std::string> trace;
  Runtime rt;
  auto& obj = rt.CreateObject("o");
  Ref<Hooks> handle(obj.AddComponent<Hooks>());
  handle->trace = &trace;
  // Destroys the component alone; its object stays and can still be queried after the step.
  rt.Destroy(*handle);
  EXPECT_TRUE(handle);
  rt.Step(0.1);
  EXPECT_FALSE(handle);
  EXPECT_EQ(obj.GetComponent<Hooks>(), nullptr);
  EXPECT_EQ(trace.back(), "o:destroy");
}

TEST(Objects, ApplicationHooksReachComponentsOnActiveObjects) {
  Runtime rt;
  struct App : Component {
    std::vector<std::string> seen;
    void OnApplicationPause(bool p) override { seen.push_back(p ? "pause" : "resume"); }
    void OnApplicationFocus(bool f) override { seen.push_back(f ? "focus" : "blur"); }
    void OnApplicationQuit() override { seen.push_back("quit"); }
  };
  auto& app = rt.CreateObject("a").AddComponent<App>();
  auto& off = rt.CreateObject("b").AddComponent<App>();
  // The hooks below skip this component because its object is inactive, so its list stays empty.
  off.GetGameObject().SetActive(false);
  rt.SetApplicationPause(true);
  rt.SetApplicationFocus(false);
  rt.SetApplicationFocus(true);
  rt.SetApplicationPause(false);
  rt.Quit();
  EXPECT_EQ(app.seen, (std::vector<std::string>{"pause", "blur", "focus", "resume", "quit"}));
  EXPECT_TRUE(off.seen.empty());
}

struct Solo : Component, SceneSingleton<Solo> {
  bool registeredAtAwake = false;
  // Registering in Awake ties the slot to creation order, and the result tells whether this one
  // took it.
  void Awake() override { registeredAtAwake = RegisterInstance(); }
};

// Slots belong to a runtime: a second runtime in the process has its own instance, and inside
// a runtime's frame Instance() reads that runtime's slot.
struct SoloReader : Component {
  std::vector<const Solo*> seen;
  void Update() override { seen.push_back(Solo::Instance()); }
};

TEST(Objects, SceneSingletonSlotsBelongToTheirRuntime) {
  Runtime a;
  auto& soloA = a.CreateObject("a").AddComponent<Solo>();
  auto& readerA = a.CreateObject("reader").AddComponent<SoloReader>();
  Runtime b;
  EXPECT_EQ(Solo::Instance(), nullptr) << "b, the current runtime, has none yet";
  auto& soloB = b.CreateObject("b").AddComponent<Solo>();
  EXPECT_TRUE(soloA.registeredAtAwake);
  EXPECT_TRUE(soloB.registeredAtAwake) << "a's instance does not fill b's slot";
  EXPECT_EQ(Solo::Instance(), &soloB);
  a.Step(0.1);
  EXPECT_EQ(readerA.seen, (std::vector<const Solo*>{&soloA}));
}

// Runtimes destroyed out of construction order leave the newest live one current, and none
// once all are gone (the current runtime used to fall back to a destroyed one).
TEST(Objects, CurrentRuntimeIsTheNewestLiveOne) {
  auto first = std::make_unique<Runtime>();
  auto second = std::make_unique<Runtime>();
  auto third = std::make_unique<Runtime>();
  const Runtime* const addresses[] = {first.get(), second.get(), third.get()};
  std::vector<const Runtime*> seen{Runtime::CurrentOrNull()};
  first.reset();
  seen.push_back(Runtime::CurrentOrNull());
  third.reset();
  seen.push_back(Runtime::CurrentOrNull());
  second.reset();
  seen.push_back(Runtime::CurrentOrNull());
  EXPECT_EQ(seen, (std::vector<const Runtime*>{addresses[2], addresses[2], addresses[1], nullptr}));
}

// While a runtime goes, its own hooks and per-runtime state see it as the current runtime, not
// the newest live one (an older runtime's OnDestroy hooks used to reach the newer runtime).
struct CurrentAtDestroy : Component {
  std::vector<const Runtime*>* seen = nullptr;
  void OnDestroy() override { seen->push_back(Runtime::CurrentOrNull()); }
};
struct StateSeesCurrent {
  static inline std::vector<const Runtime*>* seen = nullptr;
  ~StateSeesCurrent() { seen->push_back(Runtime::CurrentOrNull()); }
};

TEST(Objects, ARuntimeGoingAwayIsTheCurrentOneForItsHooksAndState) {
  std::vector<const Runtime*> seen;
  StateSeesCurrent::seen = &seen;
  auto older = std::make_unique<Runtime>();
  const Runtime* const olderAddress = older.get();
  older->CreateObject("watcher").AddComponent<CurrentAtDestroy>().seen = &seen;
  older->State<StateSeesCurrent>();
  Runtime newer;
  older.reset();
  EXPECT_EQ(seen, (std::vector<const Runtime*>{olderAddress, olderAddress}));
  EXPECT_EQ(Runtime::CurrentOrNull(), &newer);
  StateSeesCurrent::seen = nullptr;
}

// The first one created is the instance; a later one leaves it; once it is removed (object
// destroyed, scene loaded) the slot reads empty until the next one is created.
TEST(Objects, SceneSingletonRegistersTheFirstLiveOneAndIsNeverCleared) {
  Runtime rt;
  auto named = [](const Solo* solo) { return solo == nullptr ? std::string("none") : solo->Name(); };
  std::vector<std::string> seen;
  auto& first = rt.CreateObject("first").AddComponent<Solo>();
  auto& second = rt.CreateObject("second").AddComponent<Solo>();
  seen.push_back(named(Solo::Instance()));
  EXPECT_TRUE(first.registeredAtAwake);
  EXPECT_FALSE(second.registeredAtAwake);
  rt.Destroy(first.GetGameObject());
  // Reads "first" again, since a destroyed object keeps the slot until it is removed at the end of
  // the frame.
  seen.push_back(named(Solo::Instance()));  // destroyed this frame: still there
  rt.Step(0.1);
  seen.push_back(named(Solo::Instance()));  // removed: the second does not step in by itself
  auto& inactive = rt.CreateObject("inactive");
  // Must come before AddComponent; on an active object Awake would run at once and take the empty
  // slot.
  inactive.SetActive(false);
  inactive.AddComponent<Solo>();
  seen.push_back(named(Solo::Instance()));  // not created until its object is active
  // Awake runs now and finds the slot empty. The second object is still alive, but its one attempt
  // was refused earlier.
  inactive.SetActive(true);
  seen.push_back(named(Solo::Instance()));
  rt.Scenes().Add("empty", [](Runtime&) {});
  // The new scene is empty and nothing was marked to survive, so the instance goes with its
  // object.
  rt.LoadScene(0);
  rt.Step(0.1);
  seen.push_back(named(Solo::Instance()));
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "first", "none", "none", "inactive", "none"}));
}

}  // namespace
}  // namespace Engine
