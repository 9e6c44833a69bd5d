// The game in a window under a virtual X server with Mesa's software renderer: what a player
// would see in screenshots, the window's pointer and keys, and scripted runs that behave as
// their headless twins.

#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "apps/tolgame/runner.h"
#include "apps/tolgame/type_list.h"
#include "apps/tolgame/window/window_opener.h"
#include "platform/core/log.h"
#include "platform/core/runtime.h"
#include "platform/input/camera.h"
#include "platform/input/cursor.h"
#include "platform/input/input.h"
#include "platform/input/screen.h"
#include "platform/render/gl/game_window.h"
#include "platform/serial/asset_cache.h"
#include "platform/serial/component_registry.h"
#include "platform/serial/scene_loader.h"
#include "tests/apps/tolgame_window/window_play.h"
#include "tests/fixtures/render/virtual_display.h"

namespace {

using WindowTest::Picture;
using WindowTest::Rgba;

using WindowTest::kDeviceHeight;
using WindowTest::kScale;
using WindowTest::Play;
using WindowTest::RunResult;
using WindowTest::TempDir;

const std::filesystem::path kSource = TOL_SOURCE_DIR;
const std::filesystem::path kRenderFixtures = std::filesystem::path(TOL_FIXTURES_DIR) / "render";

class WindowTestBase : public ::testing::Test {
 protected:
  // One server serves a whole suite, since starting one per test would be slow. WindowRun and
  // GameWindowInput are aliases of this class and share `display_`, so each suite's teardown must
  // release it before the next suite's setup fills it again.
  static void SetUpTestSuite() { display_ = std::make_unique<WindowTest::VirtualDisplay>(); }
  static void TearDownTestSuite() { display_.reset(); }
  static inline std::unique_ptr<WindowTest::VirtualDisplay> display_;
};

/// Device pixel of world point `p` as the scene's main camera sees it (loaded headless).
Engine::Vector3 DevicePointOf(const std::filesystem::path& assetsRoot, const std::string& scene, Engine::Vector3 p) {
  Engine::Runtime runtime;
  TolGame::RegisterAllTypes(Engine::TypesOf(runtime));
  runtime.GetService<Engine::AssetCache>().SetRoot(assetsRoot);
  Engine::LoadSceneFile(runtime, scene);
  return Engine::Camera::Main(runtime)->WorldToScreenPoint(p);
}

// These tests use loose channel ranges instead of exact colours, so shaded or blended pixels still
// count.
bool Reddish(Rgba c) { return c.r > 190 && c.g < 120 && c.b < 120; }
bool Bluish(Rgba c) { return c.b > 110 && c.r < 90 && c.g < 90; }
bool Dark(Rgba c) { return c.r < 90 && c.g < 90 && c.b < 90; }
bool Light(Rgba c) { return c.r > 200 && c.g > 200 && c.b > 200; }

using WindowRun = WindowTestBase;

TEST_F(WindowRun, MeshesGlowRibbonsAndLabelsShowWhereTheCameraPutsThem) {
  TempDir dir;
  // The screenshot is due at 0.2 s and the quit at 0.25 s, so the picture is taken before the run
  // ends.
  const RunResult run =
      Play(kRenderFixtures / "scenes" / "scene_list.json",
           R"({"steps": [{"at": 0.2, "screenshot": "showcase"}, {"at": 0.25, "quit": true}]})", true, dir);
  ASSERT_EQ(run.exitCode, 0) << run.messages;
  const Picture shot(dir.Path() / "showcase.png");
  ASSERT_EQ(shot.Width(), 270);
  ASSERT_EQ(shot.Height(), 480);

  // The glowing lamp, where the engine's camera maths puts it.
  const auto lamp = DevicePointOf(kRenderFixtures, "scenes/showcase.scene.json", {3, 2.5f, 4});
  EXPECT_TRUE(Reddish(shot.AtDevice(lamp.x, lamp.y, kScale, kDeviceHeight)));
  // The trail's ribbon passes through the middle of each of its segments.
  const Engine::Vector3 trail[] = {{-3, 0.05f, -2}, {-1, 0.05f, -1.5f}, {1, 0.05f, -2}, {3, 0.05f, -1}};
  for (int i = 0; i + 1 < 4; ++i) {
    SCOPED_TRACE(i);
    // The midpoint is taken in the world and then projected; under perspective, the midpoint of
    // two projected ends would be a different pixel. The first segment's middle is (-2, 0.05,
    // -1.75).
    const auto mid = DevicePointOf(kRenderFixtures, "scenes/showcase.scene.json",
                                   Engine::Vector3::Lerp(trail[i], trail[i + 1], 0.5f));
    // Radius 2 gives a 5×5 square, so 3 of 25 pixels must show the ribbon. That leaves room for a
    // thin line and for rounding to whole pixels.
    EXPECT_GE(shot.CountAround(static_cast<int>(mid.x * kScale), static_cast<int>((kDeviceHeight - mid.y) * kScale), 2,
                               Bluish),
              3);
  }
  // The banner's label: dark glyph pixels in its middle on the light banner.
  const int bx = static_cast<int>(540 * kScale), by = static_cast<int>((kDeviceHeight - 1700) * kScale);
  // The centre works out at window pixel (135, 55), and radius 12 examines 625 pixels around it.
  // The light sample below is at (35, 37), away from the middle where the glyphs are sought.
  EXPECT_GE(shot.CountAround(bx, by, 12, Dark), 40);
  EXPECT_TRUE(Light(shot.At(bx - 100, by - 18)));
}

TEST_F(WindowRun, GroundShowsWhereNoBoxStandingOnItCoversIt) {
  // The renderer leaves out the parts of a ground plane that boxes standing on it cover. A
  // pavement sits on the grass; a canopy floats above it, and the grass under the canopy's
  // front edge stays in sight below it; past the grass's edge the sky shows.
  TempDir dir;
  const RunResult run =
      Play(kRenderFixtures / "scenes" / "ground_list.json",
           R"({"steps": [{"at": 0.1, "screenshot": "ground"}, {"at": 0.15, "quit": true}]})", true, dir);
  ASSERT_EQ(run.exitCode, 0) << run.messages;
  const Picture shot(dir.Path() / "ground.png");
  auto green = [](Rgba c) { return c.g > c.r + 60 && c.g > c.b + 60; };
  auto grey = [](Rgba c) { return c.r > 110 && std::abs(c.r - c.g) < 12 && std::abs(c.g - c.b) < 12; };
  auto orange = [](Rgba c) { return c.r > 150 && c.g < 110 && c.b < 60; };
  auto sky = [](Rgba c) { return c.b > c.r + 20 && c.b > c.g; };
  struct Case {
    const char* what;
    Engine::Vector3 point;
    bool (*expected)(Rgba);
  };
  const Case cases[] = {
      {"open grass", {7, 0, 0}, +green},
      {"pavement on the grass", {-3, 0.2f, 0}, +grey},
      {"grass under the canopy's front edge", {3.5f, 0, -1}, +green},
      {"canopy top", {3.5f, 1.6f, 3}, +orange},
      {"beyond the grass", {0, 0, 14}, +sky},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto at = DevicePointOf(kRenderFixtures, "scenes/ground_cover.scene.json", c.point);
    const Rgba pixel = shot.AtDevice(at.x, at.y, kScale, kDeviceHeight);
    EXPECT_TRUE(c.expected(pixel)) << int(pixel.r) << "," << int(pixel.g) << "," << int(pixel.b);
  }
}

TEST_F(WindowRun, ScriptedClickHitsTheSameButtonAsHeadless) {
  // Same script, same frames: the window run's trace is the headless run's, byte for byte.
  TempDir dir;
  std::ifstream in(kSource / "assets" / "scripts" / "demo.input.json");
  const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto scenes = kSource / "assets" / "samples" / "scene_list.json";
  constexpr int kDemoScene = 1;
  const RunResult headless = Play(scenes, script, false, dir, kDemoScene);
  const RunResult window = Play(scenes, script, true, dir, kDemoScene);
  ASSERT_EQ(headless.exitCode, 0) << headless.messages;
  ASSERT_EQ(window.exitCode, 0) << window.messages;
  // Guards the comparison below: two runs whose clicks both missed could also have equal traces.
  EXPECT_NE(headless.trace.find("Demo: button clicked"), std::string::npos);
  EXPECT_EQ(window.trace, headless.trace);
}

/// A runtime with a window of its own (fixed scale, no vsync), for the window's input paths.
class WindowedRuntime {
 public:
  WindowedRuntime()
      : window_(runtime_.AddService<Engine::GameWindow>(
            runtime_,
            Engine::WindowOptions{.scale = kScale,
                                  .vsync = false,
                                  .pictures = {.assetsRoot = kSource / "assets",
                                               .rasterRoot = std::filesystem::path(TOL_BINARY_DIR) / "raster"}})) {}
  Engine::Runtime& Runtime() { return runtime_; }
  Engine::GameWindow& Window() { return window_; }
  /// Pumps the window's events into input and steps one frame (which draws it).
  void Frame() {
    // Pumping comes first so that events pushed by a test reach the input before the step that
    // should see them.
    window_.PumpEvents(runtime_);
    runtime_.Step(1.0 / 60.0);
  }

 private:
  // Must be declared before `window_`: members are initialised in this order, and the window is a
  // service created in and owned by this runtime.
  Engine::Runtime runtime_;
  Engine::GameWindow& window_;
};

// Queues a mouse event in window pixels, origin top left; nothing reacts until the next Frame
// pumps it. SDL_Event is a union, so the type decides which member may be filled: motion for
// moves, button for presses and releases.
void PushMouse(Uint32 type, int x, int y) {
  SDL_Event e{};
  e.type = type;
  if (type == SDL_MOUSEMOTION) {
    e.motion.x = x;
    e.motion.y = y;
  } else {
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = x;
    e.button.y = y;
  }
  SDL_PushEvent(&e);
}

// SDL gives touch positions as fractions of the window with y going down. On the 1080×1920 device,
// (0.5, 0.25) therefore becomes (540, 1440) once y is flipped.
void PushFinger(Uint32 type, SDL_FingerID finger, float x, float y) {
  SDL_Event e{};
  e.type = type;
  e.tfinger.fingerId = finger;
  e.tfinger.x = x;
  e.tfinger.y = y;
  SDL_PushEvent(&e);
}

void PushKey(SDL_Keycode key) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  // Only the key symbol is set and the scancode stays zero, so the keys are recognised by symbol.
  e.key.keysym.sym = key;
  SDL_PushEvent(&e);
}

using GameWindowInput = WindowTestBase;

TEST_F(GameWindowInput, MouseFirstTouchAndKeysBecomeEngineInput) {
  WindowedRuntime w;
  Engine::Input& input = w.Runtime().GetService<Engine::Input>();
  struct Case {
    const char* what;
    std::function<void()> push;
    bool held;
    Engine::Vector2 position;  // device pixels
  };
  // The rows form one sequence and can't be reordered, since each starts from the pointer state
  // the row before left. The mouse must be up before the first finger lands, and the second finger
  // is expected to change nothing while the first is down. For the first row, 135 / 0.25 = 540 and
  // 1920 - 380 / 0.25 = 400.
  const Case cases[] = {
      {"mouse down", [] { PushMouse(SDL_MOUSEBUTTONDOWN, 135, 380); }, true, {540, 400}},
      {"mouse drag", [] { PushMouse(SDL_MOUSEMOTION, 200, 100); }, true, {800, 1520}},
      {"mouse up", [] { PushMouse(SDL_MOUSEBUTTONUP, 200, 100); }, false, {800, 1520}},
      {"first finger down", [] { PushFinger(SDL_FINGERDOWN, 7, 0.5f, 0.25f); }, true, {540, 1440}},
      {"second finger ignored", [] { PushFinger(SDL_FINGERDOWN, 8, 0.9f, 0.9f); }, true, {540, 1440}},
      {"first finger moves", [] { PushFinger(SDL_FINGERMOTION, 7, 0.25f, 0.5f); }, true, {270, 960}},
      {"first finger lifts", [] { PushFinger(SDL_FINGERUP, 7, 0.25f, 0.5f); }, false, {270, 960}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.push();
    w.Frame();
    EXPECT_EQ(input.PointerHeld(), c.held);
    // One window pixel covers 4 device pixels, so the tolerance allows an error of one window
    // pixel.
    EXPECT_NEAR(input.PointerPosition().x, c.position.x, 4.0f);
    EXPECT_NEAR(input.PointerPosition().y, c.position.y, 4.0f);
  }
  // All three keys go into one frame, which checks that several presses between two steps are
  // kept.
  PushKey(SDLK_h);
  PushKey(SDLK_7);
  PushKey(SDLK_F1);
  w.Frame();
  EXPECT_TRUE(input.KeyPressedThisFrame(Engine::KeyCode::H));
  EXPECT_TRUE(input.KeyPressedThisFrame(Engine::KeyCode::Alpha7));
  EXPECT_TRUE(w.Window().OverlayShown());

  // A lower resolution (quality level) keeps filling the window; the pointer maps to it.
  w.Runtime().GetService<Engine::Screen>().SetResolution(540, 960);
  PushMouse(SDL_MOUSEBUTTONDOWN, 135, 380);
  w.Frame();
  // The window still spans 270 pixels while the screen is now 540 wide, so a window pixel counts
  // for 2: the press lands at 135 * 2 = 270 and (480 - 380) * 2 = 200.
  EXPECT_EQ(w.Window().ViewportWidth(), 270);
  EXPECT_NEAR(input.PointerPosition().x, 270, 3.0f);
  EXPECT_NEAR(input.PointerPosition().y, 200, 3.0f);
}

TEST_F(GameWindowInput, F1OverlayDrawsItsLinesOverTheTopLeftCorner) {
  WindowedRuntime w;
  TempDir dir;
  w.Window().SetOverlaySource([] { return std::vector<std::string>{"GM Initializing"}; });
  // Saves the current frame and counts dark and near-white pixels in its top left 70×60 corner.
  // The two ranges can't both match one pixel, so the counts never overlap.
  auto corner = [&](const char* name) {
    // An empty string means the screenshot was saved; other text fails the check and appears in
    // the test's output.
    EXPECT_EQ(w.Window().SaveScreenshot(dir.Path() / name), "");
    const Picture shot(dir.Path() / name);
    int backing = 0, glyphs = 0;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 70; ++x) {
        const Rgba c = shot.At(x, y);
        // Each condition adds 0 or 1.
        backing += c.r < 80 && c.g < 90 && c.b < 100;
        glyphs += c.r > 200 && c.g > 200 && c.b > 200;
      }
    return std::pair{backing, glyphs};
  };
  // A frame is drawn before the first picture, so the hidden case is judged on a rendered scene.
  w.Frame();
  const auto hidden = corner("hidden.png");
  PushKey(SDLK_F1);
  w.Frame();
  const auto shown = corner("shown.png");
  // Hidden: the sky's clear colour only. Shown: four lines of white text on a dark backing.
  EXPECT_EQ(hidden.first + hidden.second, 0);
  // The corner holds 4200 pixels, so the backing must fill over a third of it.
  EXPECT_GE(shown.first, 1500);
  EXPECT_GE(shown.second, 60);
}

TEST_F(GameWindowInput, SoftwareCursorPictureFollowsThePointer) {
  WindowedRuntime w;
  TempDir dir;
  Engine::Input& input = w.Runtime().GetService<Engine::Input>();
  // Software mode is forced so that the picture is part of the drawn frame and can show up in a
  // screenshot.
  w.Runtime().GetService<Engine::Cursor>().Set("pictures/hand.svg", {14, 6}, Engine::CursorMode::ForceSoftware);
  // Window pixels of the picture's body (the glove, right of and below the hot spot).
  auto gloveAt = [](const Picture& shot, Engine::Vector2 device) {
    const int x = static_cast<int>(device.x * kScale), y = static_cast<int>((kDeviceHeight - device.y) * kScale);
    // Looks at a 13×13 square, 169 pixels, offset from the hot spot. For device point (200, 1500)
    // the hot spot is window pixel (50, 105) and the square's centre is (58, 117).
    return shot.CountAround(x + 8, y + 12, 6, [](Rgba c) { return c.r > 200 && c.g > 200 && c.b > 200; });
  };
  // The points are far enough apart that the squares examined around them don't overlap.
  const Engine::Vector2 first{200, 1500}, second{800, 500};
  // The move goes straight into the input instead of through an SDL event, so this test covers
  // drawing, not event handling.
  input.PointerMove(first);
  w.Frame();
  ASSERT_EQ(w.Window().SaveScreenshot(dir.Path() / "a.png"), "");
  input.PointerMove(second);
  w.Frame();
  ASSERT_EQ(w.Window().SaveScreenshot(dir.Path() / "b.png"), "");
  const Picture a(dir.Path() / "a.png"), b(dir.Path() / "b.png");
  // Both places are checked in both pictures: the cursor has to appear at its new place and also
  // leave nothing behind at the old one.
  EXPECT_GE(gloveAt(a, first), 20);
  EXPECT_LE(gloveAt(a, second), 2);
  EXPECT_GE(gloveAt(b, second), 20);
  EXPECT_LE(gloveAt(b, first), 2);
}

}  // namespace
