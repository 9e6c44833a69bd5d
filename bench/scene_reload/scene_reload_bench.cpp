// Scene load, reload and unload time per object: a scene file of N objects, each with a box
// collider and a kinematic rigid body (so every object is known to the physics world), is
// loaded into an empty runtime, loaded again (which first unloads the old copy through the
// same path as any scene change), and then an empty scene is loaded (unload only). Both sizes,
// 1k and 20k objects, run alternately seven times; the medians per object are printed with the
// ratios 20k ÷ 1k (goal <= 1.5: linear in the number of objects). Load includes reading the
// file into a JSON document, whose own cost per object grows with the document's size (memory
// rather than work), so the unload ratio is the one that shows the engine's own bookkeeping.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/common/interleaved.h"
#include "platform/core/log.h"
#include "platform/core/runtime.h"
#include "platform/physics/physics_types.h"
#include "platform/serial/component_registry.h"
#include "platform/serial/scene_loader.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSmall = 1000;
constexpr int kLarge = 20000;
constexpr int kRuns = 7;

// Writes a scene list: 0 = a scene file of `count` objects, 1 = an empty scene.
fs::path WriteScenes(const fs::path& root, int count) {
  fs::create_directories(root / "scenes");
  std::ofstream scene(root / "scenes" / "many.scene.json");
  scene << "{\"objects\": [\n";
  for (int i = 0; i < count; ++i) {
    scene << (i ? ",\n" : "") << "{\"id\": " << i + 1 << ", \"name\": \"Box" << i
          << "\", \"transform\": {\"position\": [" << (i % 100) * 2 << ", 0, " << (i / 100) * 2 << "]},"
          << " \"components\": [{\"type\": \"BoxCollider\", \"fields\": {\"size\": [1, 1, 1]}},"
          << " {\"type\": \"Rigidbody\", \"fields\": {\"isKinematic\": true, \"useGravity\": false}}]}";
  }
  scene << "\n]}\n";
  std::ofstream(root / "scenes" / "empty.scene.json") << R"({"objects": []})";
  std::ofstream(root / "scenes" / "scene_list.json")
      << R"({"scenes": ["scenes/many.scene.json", "scenes/empty.scene.json"]})";
  return root / "scenes" / "scene_list.json";
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct Times {
  double load = 0;    // into an empty runtime
  double reload = 0;  // unload + load
  double unload = 0;  // to the empty scene
};

Times Measure(const fs::path& list) {
  Times t;
  std::optional<Engine::Runtime> runtime(std::in_place);
  Engine::InstallSceneList(*runtime, list);
  auto a = Clock::now();
  runtime->LoadScene(0);
  runtime->Step(1.0 / 60);
  auto b = Clock::now();
  runtime->LoadScene(0);
  runtime->Step(1.0 / 60);
  auto c = Clock::now();
  runtime->LoadScene(1);
  runtime->Step(1.0 / 60);
  auto d = Clock::now();
  t.load = Seconds(a, b);
  t.reload = Seconds(b, c);
  t.unload = Seconds(c, d);
  return t;
}

}  // namespace

int main() {
  Engine::RegisterPhysicsTypes(Engine::ComponentRegistry::Instance());
  const fs::path root = fs::temp_directory_path() / ("tol-scene-reload-bench-" + std::to_string(::getpid()));
  const fs::path small = WriteScenes(root / "small", kSmall);
  const fs::path large = WriteScenes(root / "large", kLarge);
  Measure(small);  // warm-up
  std::vector<double> loadS, reloadS, unloadS, loadL, reloadL, unloadL;
  for (int run = 0; run < kRuns; ++run) {
    const Times s = Measure(small);
    const Times l = Measure(large);
    loadS.push_back(s.load / kSmall * 1e6);
    reloadS.push_back(s.reload / kSmall * 1e6);
    unloadS.push_back(s.unload / kSmall * 1e6);
    loadL.push_back(l.load / kLarge * 1e6);
    reloadL.push_back(l.reload / kLarge * 1e6);
    unloadL.push_back(l.unload / kLarge * 1e6);
  }
  fs::remove_all(root);
  using Bench::Median;
  std::printf(
      "scene_reload per object (us, medians of %d runs): 1k load %.2f, reload %.2f, unload %.2f; "
      "20k load %.2f, reload %.2f, unload %.2f\n",
      kRuns, Median(loadS), Median(reloadS), Median(unloadS), Median(loadL), Median(reloadL), Median(unloadL));
  std::printf("scene_reload ratios per object 20k / 1k (goal <= 1.5): load %.2f, reload %.2f\n",
              Median(loadL) / Median(loadS), Median(reloadL) / Median(reloadS));
  std::printf("scene_reload ratio (unload time per object at 20k / at 1k): %.2f (goal <= 1.5)\n",
              Median(unloadL) / Median(unloadS));
  return 0;
}
