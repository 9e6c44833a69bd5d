// Scene loads, survivors, after-scene-load initializers and templates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/log.h"
#include "platform/core/runtime.h"

namespace Engine {
namespace {

// Only the passing of a frame matters in these tests; no expectation depends on its length.
constexpr double kDt = 1.0 / 60;

// Writes its hook calls into a list owned by the test, so the order of hooks across several
// objects can be compared as one sequence. With no list set it records nothing, which the
// failed-build test relies on.
struct Marker : Component {
  std::vector<std::string>* trace = nullptr;
  void Awake() override {
    if (trace) trace->push_back("awake:" + Name());
  }
  void Start() override {
    if (trace) trace->push_back("start:" + Name());
  }
};

TEST(Scenes, LoadKeepsOnlySurvivorsAndInitializersRunOnceInTheFirstScene) {
  // Declared outside the runtime's block because the markers and callbacks keep its address; the
  // runtime is destroyed first.
  std::vector<std::string> trace;
  {
    Runtime rt;
    const auto token = rt.RegisterAfterSceneLoad([&] { trace.push_back("init"); });
    const auto removed = rt.RegisterAfterSceneLoad([&] { trace.push_back("removed"); });
    rt.UnregisterAfterSceneLoad(removed);
    // The returned builder copies the name, since the parameter is gone by the time a frame runs
    // the build, but refers to the one shared trace.
    auto build = [&](const std::string& name) {
      return [&trace, name](Runtime& r) {
        // The trace is set after AddComponent has returned. The awake entries expected below
        // therefore exist only if Awake waits until the builder has finished.
        r.CreateObject(name + "-a").AddComponent<Marker>().trace = &trace;
        r.CreateObject(name + "-b").AddComponent<Marker>().trace = &trace;
      };
    };
    rt.Scenes().Add("zero", build("zero"));
    rt.Scenes().Add("one", build("one"));
    std::vector<std::string> loads;
    rt.SceneLoaded.Add([&](int i, const std::string& n) { loads.push_back(std::to_string(i) + n); });

    auto& keeper = rt.CreateObject("keeper");
    rt.DontDestroyOnLoad(keeper);
    // Created like the keeper but not marked, so the first load must remove it.
    rt.CreateObject("loose");
    rt.LoadScene(0);
    EXPECT_TRUE(rt.IsSceneLoadPending());
    EXPECT_NE(rt.Find("loose"), nullptr);  // carried out at the start of the next frame
    rt.Step(kDt);
    EXPECT_EQ(rt.Find("loose"), nullptr);
    rt.LoadScene(1);
    rt.Step(kDt);
    rt.LoadScene(1);  // reload of the active scene
    rt.Step(kDt);

    std::vector<std::string> names;
    for (auto& o : rt.Objects()) names.push_back(o->Name());
    EXPECT_EQ(names, (std::vector<std::string>{"keeper", "one-a", "one-b"}));
    EXPECT_EQ(rt.ActiveSceneIndex(), 1);
    // Three loads ran, yet one scene counts as loaded, because each load replaces the scene before
    // it.
    EXPECT_EQ(rt.LoadedSceneCount(), 1);
    EXPECT_EQ(loads, (std::vector<std::string>{"0zero", "1one", "1one"}));
    // Initializer after the first scene's creation hooks and before its first start hook.
    const std::vector<std::string> firstScene(trace.begin(), trace.begin() + 5);
    EXPECT_EQ(firstScene,
              (std::vector<std::string>{"awake:zero-a", "awake:zero-b", "init", "start:zero-a", "start:zero-b"}));
    // Later loads, including the reload of scene 1, must not run the initializer again.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "init"), 1);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "removed"), 0);
    rt.UnregisterAfterSceneLoad(token);
  }
}

TEST(Scenes, FailedBuildLeavesNothingAndReportsTheError) {
  LogCapture log;
  Runtime rt;
  rt.Scenes().Add("broken", [](Runtime& r) {
    // Made before the throw so that there is a half-built object for the failed load to remove.
    r.CreateObject("half").AddComponent<Marker>();
    throw std::runtime_error("scenes/broken.scene.json: /objects/1: expected an object");
  });
  rt.LoadScene(0);
  try {
    rt.Step(kDt);
    // A fatal failure: it leaves the test here, so the check for leftover objects runs only after
    // the expected error.
    FAIL() << "expected a scene load error";
  } catch (const SceneLoadError& e) {
    EXPECT_NE(std::string(e.what()).find("/objects/1"), std::string::npos);
  }
  EXPECT_TRUE(rt.Objects().empty());
}

TEST(Scenes, UnknownSceneNumberIsLoggedAndIgnored) {
  LogCapture log;
  Runtime rt;
  rt.Scenes().Add("only", [](Runtime& r) { r.CreateObject("x"); });
  // Only number 0 exists. The request is refused at the call itself, so nothing is pending and no
  // frame is needed to see the error.
  rt.LoadScene(5);
  EXPECT_FALSE(rt.IsSceneLoadPending());
  EXPECT_TRUE(log.Contains(LogKind::Error, "Scene 5"));
}

/// A template that builds a parent with one child, each with a Marker.
class PairTemplate : public ObjectTemplate {
 public:
  // Must be set before Instantiate, since Build hands it to both markers.
  std::vector<std::string>* trace;
  GameObject& Build(Runtime& r, Transform* parent) const override {
    auto& root = r.CreateObject("pair", parent);
    root.AddComponent<Marker>().trace = trace;
    auto& child = r.CreateObject("pair-child", &root.GetTransform());
    child.AddComponent<Marker>().trace = trace;
    // Relative to the root, so a root placed at (5, 0, 0) puts the child at (5, 1, 0).
    child.GetTransform().SetLocalPosition({0, 1, 0});
    return root;
  }
};

TEST(Scenes, InstantiateGivesFreshCopiesWhoseHooksRunAfterTheWholeCopyExists) {
  std::vector<std::string> trace;
  Runtime rt;
  PairTemplate pair;
  pair.trace = &trace;
  auto& a = rt.Instantiate(pair, Vector3{5, 0, 0}, Quaternion::Identity());
  auto& b = rt.Instantiate(pair);
  EXPECT_NE(&a, &b);
  EXPECT_NE(a.InstanceId(), b.InstanceId());
  // No frame is stepped, so there are no start entries. Each Instantiate call has run both Awake
  // hooks by the time it returns, and after Build had set the traces.
  EXPECT_EQ(trace, (std::vector<std::string>{"awake:pair", "awake:pair-child", "awake:pair", "awake:pair-child"}));
  EXPECT_FLOAT_EQ(a.GetTransform().GetChild(0)->Position().x, 5.0f);
  EXPECT_FLOAT_EQ(a.GetTransform().GetChild(0)->Position().y, 1.0f);
}

}  // namespace
}  // namespace Engine
