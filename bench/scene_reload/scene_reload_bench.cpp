// Scene load, reload and unload time per object at 1k and 20k objects. A scene file of N
// objects, each with a box collider and a kinematic rigid body (so every object is known to the
// physics world as well as to the runtime), is loaded into an empty runtime, loaded again (which
// first unloads the old copy through the same path as any scene change), and then an empty
// scene is loaded (unload only). Each timed step is the frame that carries out the scene change,
// without a physics step (dt 0: simulating the new scene is frame cost, not load), followed by
// the physics world bringing its lists up to date, so the cost of removing from them is counted.
//
// Equal work on both sides: the same scene file shape and the same steps, only N differs, and
// each timed step starts with cold caches (a 64 MiB buffer, twice the last-level cache of the
// machines we measure on, is written first, outside the timed part). Without that the 1k scene,
// just built, would still sit in the cache while 20k objects cannot, and the ratio would measure
// the cache's size rather than the engine's bookkeeping; a game unloads after the level was
// played, with the caches long since filled by other work. Both sizes run alternately seven
// times; the medians per object are printed with the ratios 20k ÷ 1k (goal <= 1.1: linear in
// the number of objects). Against an older build: against_build.sh; see README.md. Release builds allocate through
// jemalloc (top CMakeLists.txt): with glibc's allocator the 20k side pays for merging freed blocks long out of the
// cache, and the load ratio reads about 1.55.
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
#include "platform/physics/physics_world.h"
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

// Writes a buffer larger than the last-level cache, so what follows starts with cold caches.
void EvictCaches() {
  static std::vector<unsigned char> junk(64u << 20);
  for (std::size_t i = 0; i < junk.size(); i += 64) junk[i] = static_cast<unsigned char>(junk[i] + 1);
}

// Seconds of one scene change: the frame that carries it out, then the physics world's lists.
double TimeSceneChange(Engine::Runtime& runtime, int index) {
  EvictCaches();
  const auto start = Clock::now();
  runtime.LoadScene(index);
  runtime.Step(0.0);
  (void)runtime.GetService<Engine::PhysicsWorld>().Colliders();
  return Seconds(start, Clock::now());
}

Times Measure(const fs::path& list) {
  Times t;
  std::optional<Engine::Runtime> runtime(std::in_place);
  Engine::RegisterPhysicsTypes(Engine::TypesOf(*runtime));
  Engine::InstallSceneList(*runtime, list);
  t.load = TimeSceneChange(*runtime, 0);
  t.reload = TimeSceneChange(*runtime, 0);
  t.unload = TimeSceneChange(*runtime, 1);
  return t;
}

}  // namespace

int main() {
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
  std::printf(
      "scene_reload ratios of time per object 20k / 1k (goal <= 1.1): load %.2f, unload %.2f, "
      "reload (unload + load) %.2f\n",
      Median(loadL) / Median(loadS), Median(unloadL) / Median(unloadS), Median(reloadL) / Median(reloadS));
  return 0;
}
