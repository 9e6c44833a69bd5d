// Every scene of the game played in a window with its own script: screenshots taken at chosen
// moments show what a player would see there, and the run's trace is its headless twin's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/apps/tolgame_window/window_play.h"
#include "tests/fixtures/render/virtual_display.h"

namespace {

using namespace WindowTest;

const std::filesystem::path kSource = TOL_SOURCE_DIR;
const std::filesystem::path kScenes = kSource / "assets" / "scenes" / "scene_list.json";

/// The game's script `name` with screenshot steps added at the given times.
std::string WithScreenshots(const std::string& name, const std::vector<std::pair<double, std::string>>& shots) {
  nlohmann::json script = nlohmann::json::parse(ReadText(kSource / "assets" / "scripts" / name));
  for (const auto& [at, shot] : shots) script["steps"].push_back({{"at", at}, {"screenshot", shot}});
  std::stable_sort(script["steps"].begin(), script["steps"].end(),
                   [](const nlohmann::json& a, const nlohmann::json& b) { return a["at"] < b["at"]; });
  return script.dump();
}

/// Window pixel of a device point.
std::pair<int, int> WindowPixel(Engine::Vector2 device) {
  return {static_cast<int>(device.x * kScale), static_cast<int>((kDeviceHeight - device.y) * kScale)};
}

int CountAt(const Picture& shot, Engine::Vector2 device, int radius, bool (*test)(Rgba)) {
  const auto [x, y] = WindowPixel(device);
  return shot.CountAround(x, y, radius, test);
}

bool Ink(Rgba c) { return c.b > 110 && c.r < 90 && c.g < 110; }
bool Paper(Rgba c) { return c.r > 200 && c.g > 200 && c.b > 190; }
bool Dark(Rgba c) { return c.r < 90 && c.g < 90 && c.b < 90; }
bool Glove(Rgba c) { return c.r > 235 && c.g > 235 && c.b > 235; }
bool StampInk(Rgba c) { return c.r > 140 && c.g < 60 && c.b < 60; }
bool RedLamp(Rgba c) { return c.r > 170 && c.g < 130 && c.b < 130; }
bool GreenLamp(Rgba c) { return c.g > 170 && c.r < 150 && c.b < 170; }

/// The newspaper pages' paper (cream: warmer than white road paint, darker than the ticket).
bool Newsprint(Rgba c) {
  return std::abs(c.r - 240) <= 14 && std::abs(c.g - 236) <= 14 && std::abs(c.b - 225) <= 14 && c.r - c.b >= 8;
}

/// Share of a grid of points over the middle of the screen (a quarter of its width and a sixth of
/// its height each side of the centre) that show newspaper paper; the pages' print and pictures
/// take the rest.
double PageCover(const Picture& shot) {
  int page = 0, all = 0;
  for (int gx = -4; gx <= 4; ++gx)
    for (int gy = -4; gy <= 4; ++gy, ++all)
      if (Newsprint(shot.At(shot.Width() / 2 + gx * shot.Width() / 16, shot.Height() / 2 + gy * shot.Height() / 24)))
        ++page;
  return static_cast<double>(page) / all;
}

/// Pixels of the emoji's face: yellow skin, and dark features inside the skin's bounding box
/// (a plain ball, shaded, has none).
struct Face {
  int skin = 0, features = 0;
};
Face FaceIn(const Picture& shot) {
  auto skin = [](Rgba c) { return c.r > 220 && c.g > 170 && c.b < 90; };
  int x0 = shot.Width(), y0 = shot.Height(), x1 = -1, y1 = -1;
  Face face;
  for (int y = 0; y < shot.Height(); ++y)
    for (int x = 0; x < shot.Width(); ++x)
      if (skin(shot.At(x, y))) {
        ++face.skin;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (const Rgba c = shot.At(x, y); c.r < 110 && c.g < 70 && c.b < 50) ++face.features;
  return face;
}

class GameScene : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = std::make_unique<VirtualDisplay>(); }
  static void TearDownTestSuite() { display_.reset(); }
  static inline std::unique_ptr<VirtualDisplay> display_;

  /// Plays `script` in the window and headless; the two traces must agree byte for byte, so
  /// every scripted click and drag landed on what it landed on headless.
  void PlayBoth(int scene, const std::string& script) {
    const RunResult headless = Play(kScenes, script, false, dir_, scene);
    const RunResult window = Play(kScenes, script, true, dir_, scene);
    ASSERT_EQ(headless.exitCode, 0) << headless.messages;
    ASSERT_EQ(window.exitCode, 0) << window.messages;
    EXPECT_EQ(window.trace, headless.trace);
    headlessTrace_ = headless.trace;
  }
  Picture Shot(const std::string& name) const { return Picture(dir_.Path() / (name + ".png")); }

  TempDir dir_;
  std::string headlessTrace_;
};

TEST_F(GameScene, PrecinctTicketTakesThePenTrailThenTheAwardPageCoversTheScreen) {
  // Where the drags go on the ticket, through the level camera (the level is built in frame 1).
  const auto at = DevicePointsAfter(kScenes, 0, 2, {"Damga", "TicketLineStart", "TicketLineMiddle", "TicketLineEnd"});
  ASSERT_NO_FATAL_FAILURE(PlayBoth(
      0, WithScreenshots("precinct.input.json", {{0.5, "desk"}, {3.0, "drawn"}, {6.4, "cheer"}, {7.4, "award"}})));
  ASSERT_NE(headlessTrace_.find(R"("event":"success")"), std::string::npos);
  const Picture desk = Shot("desk"), drawn = Shot("drawn"), award = Shot("award");
  ASSERT_EQ(desk.Width(), 270);
  ASSERT_EQ(desk.Height(), 480);

  // The pen's ribbon runs along each dragged stroke once drawn (within a few pixels: the pen
  // trails its target a little), and nowhere there before.
  for (int i = 0; i + 1 < 4; ++i)
    for (float f : {0.25f, 0.5f, 0.75f}) {
      SCOPED_TRACE(testing::Message() << "stroke " << i << " at " << f);
      const Engine::Vector2 p{at[i].x + (at[i + 1].x - at[i].x) * f, at[i].y + (at[i + 1].y - at[i].y) * f};
      EXPECT_EQ(CountAt(desk, p, 6, Ink), 0);
      EXPECT_GE(CountAt(drawn, p, 6, Ink), 3);
    }
  // The award page (paper and print) covers the middle of the screen after the level is won.
  EXPECT_LT(PageCover(drawn), 0.1);  // a stray pale pixel or two at most
  EXPECT_GE(PageCover(award), 0.35);
  // The level's end shows the grinning emoji: a face, not a plain ball.
  const Face face = FaceIn(Shot("cheer"));
  EXPECT_GE(face.skin, 200);
  EXPECT_GE(face.features, 30);
  // The hand cursor: its white glove sits right of the pointer, last put down on the penalty
  // button (at the bottom, on the desk); on the ticket during the drags it was elsewhere.
  const Engine::Vector2 penalty{540, 260};
  const Engine::Vector2 glove{penalty.x + 60, penalty.y - 12};
  EXPECT_GE(CountAt(award, glove, 4, Glove), 15);
  EXPECT_LE(CountAt(drawn, glove, 4, Glove), 2);
}

TEST_F(GameScene, RoadworksStampLeavesItsRedMarkOnTheTicket) {
  // Where the stamp target is once the ticket has come in (it rides on the ticket, which the
  // camera carries).
  const Engine::Vector2 target = DevicePointsAfter(kScenes, 1, 372, {"StampTarget"})[0];
  ASSERT_NO_FATAL_FAILURE(PlayBoth(1, WithScreenshots("roadworks.input.json", {{6.2, "ticket"}, {7.5, "stamped"}})));
  ASSERT_NE(headlessTrace_.find(R"("event":"success")"), std::string::npos);
  const Picture ticket = Shot("ticket"), stamped = Shot("stamped");
  EXPECT_EQ(CountAt(ticket, target, 3, StampInk), 0);
  EXPECT_GE(CountAt(stamped, target, 3, StampInk), 40);
}

TEST_F(GameScene, CheckpointIdCardShowsItsNumber) {
  ASSERT_NO_FATAL_FAILURE(
      PlayBoth(2, WithScreenshots("checkpoint-punish.input.json", {{2.0, "driving"}, {4.45, "card"}})));
  const Picture driving = Shot("driving"), card = Shot("card");
  // The card's number label (ink on the white card, right of the photo) once the card is up.
  const Engine::Vector2 number{540 + 60, 1380 - 90};
  EXPECT_LE(CountAt(driving, number, 12, Dark), 10);
  EXPECT_GE(CountAt(card, number, 12, Dark), 40);
  EXPECT_GE(CountAt(card, number, 12, Paper), 200);
  // The keypad's digits below it.
  EXPECT_GE(CountAt(card, {540, 640 + 110}, 6, Glove), 5);
}

TEST_F(GameScene, CheckpointLetGoEndsWithTheDismissalPageOverTheScreen) {
  ASSERT_NO_FATAL_FAILURE(
      PlayBoth(2, WithScreenshots("checkpoint-let-go.input.json", {{2.0, "driving"}, {3.9, "failed"}})));
  ASSERT_NE(headlessTrace_.find(R"("event":"failed")"), std::string::npos);
  EXPECT_LT(PageCover(Shot("driving")), 0.1);  // a stray pale pixel or two at most
  EXPECT_GE(PageCover(Shot("failed")), 0.35);
}

TEST_F(GameScene, JunctionLampTurnsFromRedToGreenAndACrashEndsWithTheDismissalPage) {
  // The west road's light: red for its first 6.5 s, then yellow for 2 s, then green for 3 s.
  // The player's own lamp on the HUD (a corner of it, beside its label) says WAIT in red while
  // the walkers cross, then GO in green.
  const auto lamps =
      DevicePointsAfter(kScenes, 3, 2, {"WestLight/WestLightPost/Lamp1", "WestLight/WestLightPost/Lamp3"});
  const Engine::Vector2 red = lamps[0], green = lamps[1];
  const Engine::Vector2 laneLamp{765, 1785};
  ASSERT_NO_FATAL_FAILURE(
      PlayBoth(3, WithScreenshots("junction-win.input.json", {{1.5, "red"}, {4.4, "lane-go"}, {9.5, "green"}})));
  const Picture redShot = Shot("red"), greenShot = Shot("green"), goShot = Shot("lane-go");
  EXPECT_GE(CountAt(redShot, red, 1, RedLamp), 2);
  EXPECT_EQ(CountAt(redShot, green, 1, GreenLamp), 0);
  EXPECT_EQ(CountAt(greenShot, red, 1, RedLamp), 0);
  EXPECT_GE(CountAt(greenShot, green, 1, GreenLamp), 2);
  EXPECT_GE(CountAt(redShot, laneLamp, 2, RedLamp), 20);
  EXPECT_GE(CountAt(goShot, laneLamp, 2, GreenLamp), 20);
  EXPECT_GE(CountAt(greenShot, laneLamp, 2, RedLamp), 20);

  ASSERT_NO_FATAL_FAILURE(
      PlayBoth(3, WithScreenshots("junction-crash.input.json", {{9.0, "before"}, {11.5, "crashed"}})));
  ASSERT_NE(headlessTrace_.find(R"("event":"failed")"), std::string::npos);
  EXPECT_LT(PageCover(Shot("before")), 0.1);  // a stray pale pixel or two at most
  EXPECT_GE(PageCover(Shot("crashed")), 0.35);
}

TEST_F(GameScene, BuildingSiteBulldozerHittingTheWalkerEndsWithTheDismissalPage) {
  ASSERT_NO_FATAL_FAILURE(
      PlayBoth(4, WithScreenshots("building-site-hit.input.json", {{21.5, "driving"}, {24.2, "hit"}})));
  ASSERT_NE(headlessTrace_.find(R"("event":"failed")"), std::string::npos);
  EXPECT_LT(PageCover(Shot("driving")), 0.1);  // a stray pale pixel or two at most
  EXPECT_GE(PageCover(Shot("hit")), 0.35);
}

}  // namespace
