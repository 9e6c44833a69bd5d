// The sample component's console lines over its 20-second sequence.
#include "gm/foundation/tolmar_coroutine/tolmar_coroutine_demo.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "gm/foundation/foundation_types.h"
#include "gm/foundation/tolmar_coroutine/coroutine_controller.h"
#include "platform/core/log.h"
#include "platform/core/runtime.h"
#include "platform/serial/asset_cache.h"
#include "platform/serial/component_registry.h"
#include "platform/serial/scene_loader.h"

namespace {

using TolmarCoroutine::CoroutineController;
using TolmarCoroutine::TolmarCoroutineDemo;

TEST(TolmarCoroutineDemoTest, SampleSceneConsoleLinesFollowTheSequence) {
  // The capture is declared outside the runtime's block, so it is in place before the scene loads
  // and outlives the runtime.
  Engine::LogCapture capture;
  {
    Engine::Runtime rt;
    RegisterGmFoundationTypes(Engine::TypesOf(rt));
    rt.GetService<Engine::AssetCache>().SetRoot(TOL_ASSETS_DIR);
    Engine::LoadSceneFile(rt, "samples/tolmar_coroutine_demo.scene.json");
    // Stops here if the scene brought no demo component, instead of going on to compare an empty
    // log.
    ASSERT_NE(rt.FindObjectOfType<TolmarCoroutineDemo>(), nullptr);
    // One second more than the 20-second sequence, so its last line is logged before the checks.
    rt.StepSeconds(21, 0.25);
    // Collapse runs of counter lines so the sequence reads as phases.
    std::vector<std::string> phases;
    for (const std::string& line : capture.Texts(Engine::LogKind::Info)) {
      // A search with rfind that may match only at position 0 is a starts-with test: "W/O Key #3"
      // becomes "W/O", "W Key #2" becomes "W", and other lines stay whole.
      std::string phase = line.rfind("W/O Key #", 0) == 0 ? "W/O" : line.rfind("W Key #", 0) == 0 ? "W" : line;
      if (phases.empty() || phases.back() != phase) phases.push_back(phase);
    }
    EXPECT_EQ(phases, (std::vector<std::string>{"W/O", "OVERRIDE!", "W/O", "STOP!", "W",
                                                "RoutineWillDieItSelf died by itself. IsStopped: False"}));
    // The override restarted the count; the keyed counter ran three times.
    auto texts = capture.Texts(Engine::LogKind::Info);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "W/O Key #1"), 2);
    EXPECT_EQ(
        std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.rfind("W Key #", 0) == 0; }), 3);
    // Checked inside the block, while the runtime is still alive, so the coroutines must have
    // ended by themselves and not through its teardown.
    EXPECT_TRUE(CoroutineController::Coroutines().empty());
  }
}

}  // namespace
