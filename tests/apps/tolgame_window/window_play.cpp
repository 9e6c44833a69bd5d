/*
 * Drives the game for the window tests in two ways. Play writes a script into the caller's folder
 * and starts the runner on it, giving windowed and headless runs the same seed and device so that
 * their traces can be compared. DevicePointsAfter skips the runner and steps a runtime of its own
 * on that same device profile, so tests learn which screenshot pixels to look at.
 */
#include "tests/apps/tolgame_window/window_play.h"

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>

#include "apps/tolgame/runner.h"
#include "apps/tolgame/type_list.h"
#include "apps/tolgame/window/window_opener.h"
#include "platform/core/game_object.h"
#include "platform/core/log.h"
#include "platform/core/runtime.h"
#include "platform/device/device.h"
#include "platform/input/camera.h"
#include "platform/serial/component_registry.h"
#include "platform/serial/scene_loader.h"

namespace WindowTest {

namespace {

/// The device profile the scripted runs use: a 1080×1920 phone.
std::filesystem::path Device() {
  return std::filesystem::path(TOL_FIXTURES_DIR) / "render" / "devices" / "phone_1080x1920.json";
}

int counter = 0;

/// Seed of every scripted run here: the one the shipped level scripts are written for (the traffic
/// levels draw their gaps from it).
constexpr std::uint64_t kSeed = 1;

}  // namespace

RunResult Play(const std::filesystem::path& scenes, const std::string& script, bool window, const TempDir& dir,
               int scene) {
  TolGame::RunnerOptions options;
  options.scenes = scenes;
  options.scene = scene;
  options.input = dir.Path() / "script.input.json";
  // The temporary stream closes at the end of this statement, so the script is fully on disk
  // before the runner starts.
  std::ofstream(options.input) << script;
  // Separate data folders keep one run's saved files from reaching the other when both share
  // `dir`.
  options.dataDir = dir.Path() / (window ? "window-data" : "headless-data");
  options.screenshotDir = dir.Path();
  options.device = Device();
  options.seed = kSeed;  // the same random draws (ID card numbers, ...) in both runs
  if (window) {
    options.window = true;
    options.headless = false;
    options.fixedStep = true;
    options.windowScale = kScale;
  }
  TolGame::RunnerHost host;
  host.openWindow = TolGame::GameWindowOpener();
  return TestFixtures::RunRunner(options, std::move(host));
}

std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<Engine::Vector2> DevicePointsAfter(const std::filesystem::path& scenes, int scene, int frames,
                                               const std::vector<std::string>& names) {
  // Declared before the runtime, so it is destroyed after it and outlasts the teardown.
  Engine::LogCapture quiet;
  Engine::Runtime runtime;
  TolGame::RegisterAllTypes(Engine::TypesOf(runtime));
  runtime.AddService<Engine::Device>(runtime, Engine::LoadDeviceProfile(Device()));
  Engine::InstallSceneList(runtime, scenes);
  runtime.LoadScene(scene);
  // 372 frames, for example, bring the scene to 6.2 s.
  for (int i = 0; i < frames; ++i) runtime.Step(1.0 / 60.0);
  std::vector<Engine::Vector2> points;
  const Engine::Camera* camera = Engine::Camera::Main(runtime);
  for (const std::string& name : names) {
    // "Root/Child/..." names a child under the first object named Root.
    const std::size_t slash = name.find('/');
    // Without a slash, substr takes the whole name; "WestLight/WestLightPost/Lamp1" gives
    // "WestLight" here and "WestLightPost/Lamp1" below.
    const Engine::GameObject* object = runtime.Find(name.substr(0, slash));
    if (object && slash != std::string::npos) {
      const Engine::Transform* child = object->GetTransform().Find(name.substr(slash + 1));
      object = child ? &child->GetGameObject() : nullptr;
    }
    // A missing child has become null above, so it throws just as a missing root does.
    if (!object || !camera) throw std::runtime_error("no object " + name + " or no main camera");
    const Engine::Vector3 p = camera->WorldToScreenPoint(object->GetTransform().Position());
    points.push_back({p.x, p.y});
  }
  return points;
}

}  // namespace WindowTest
