// The pen of the ticket-drawing levels: the drag rule over the "MouseControl" surfaces, the
// trail sampling and the first-press switch of tutorial and penalty button.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/ticketing/drawing.h"
#include "platform/animation/line_renderer.h"
#include "platform/core/log.h"
#include "platform/input/camera.h"
#include "tests/fixtures/ticketing/game_fixture.h"

namespace GameTests {
namespace {

// A camera looking straight down at two drawable plates (top at y 0.05) with a gap from x -0.5
// to 0.5 between them, and the pen on the left plate.
constexpr const char* kDeskScene = R"({"objects": [
  {"id": 1, "name": "Camera", "tag": "MainCamera", "transform": {"position": [0, 10, 0], "rotation": [90, 0, 0]},
   "components": [{"type": "Camera", "fields": {"fieldOfView": 60}}]},
  {"id": 2, "name": "LeftPlate", "layer": "MouseControl", "transform": {"position": [-2, 0, 0], "scale": [3, 0.1, 4]},
   "components": [{"type": "BoxCollider"}]},
  {"id": 3, "name": "RightPlate", "layer": "MouseControl", "transform": {"position": [2, 0, 0], "scale": [3, 0.1, 4]},
   "components": [{"type": "BoxCollider"}]},
  {"id": 7, "name": "Blocker", "transform": {"position": [0, 3, 0], "scale": [20, 0.1, 20]},
   "components": [{"type": "BoxCollider"}]},
  {"id": 4, "name": "Pen", "transform": {"position": [-2, 0.05, 0]}, "components": [
    {"type": "Drawing", "fields": {"DistancePerPoint": 0.1, "Tutorial": {"ref": 5}, "penaltyButton": {"ref": 6}, "Damga": {"ref": 4}}},
    {"type": "LineRenderer"}]},
  {"id": 5, "name": "Tutorial"},
  {"id": 6, "name": "PenaltyButton", "active": false}
]})";

struct DeskRun : GameRun {
  DeskRun() : GameRun(kDeskScene) {}
  /// Screen point of the plate surface at world x (z 0).
  Engine::Vector2 At(float x) {
    const Engine::Vector3 p = Engine::Camera::Main(runtime)->WorldToScreenPoint({x, 0.05f, 0});
    return {p.x, p.y};
  }
  Engine::Vector3 Pen() { return Object("Pen").GetTransform().Position(); }
  int Points() { return Get<Drawing>("Pen").PointCount(); }
};

TEST(Drawing, APressWithoutMovementMovesNothingButSwapsTutorialForThePenaltyButton) {
  DeskRun run;
  run.Input().PointerDown(run.At(-2));
  run.runtime.Step(kDt);
  run.Input().PointerUp(run.At(-2));
  run.Frames(3);
  EXPECT_EQ(run.Pen(), (Engine::Vector3{-2, 0.05f, 0}));
  EXPECT_EQ(run.Points(), 2);
  EXPECT_FALSE(run.Object("Tutorial").ActiveSelf());
  EXPECT_TRUE(run.Object("PenaltyButton").ActiveSelf());
}

TEST(Drawing, ThePenFollowsHitDifferencesStopsOverTheGapAndJumpsWhenTheRayHitsAgain) {
  DeskRun run;
  // The press starts away from the pen: its first hit only records the point.
  const std::vector<float> pointer = {-1.4f, -0.8f, -0.2f, 0.4f, 1.0f, 1.6f};
  const std::vector<float> penAfter = {-2.0f, -1.4f, -1.4f, -1.4f, 0.4f, 1.0f};
  run.Input().PointerDown(run.At(pointer[0]));
  run.runtime.Step(kDt);
  EXPECT_NEAR(run.Pen().x, penAfter[0], 1e-4);
  for (std::size_t i = 1; i < pointer.size(); ++i) {
    run.Input().PointerMove(run.At(pointer[i]));
    run.runtime.Step(kDt);
    EXPECT_NEAR(run.Pen().x, penAfter[i], 1e-4) << "pointer at x " << pointer[i];
    EXPECT_NEAR(run.Pen().y, 0.05f, 1e-5) << "the pen stays on the surface";
  }
  run.Input().PointerUp(run.At(pointer.back()));
  run.runtime.Step(kDt);
  // A new press starts afresh: its first hit does not move the pen.
  run.Input().PointerDown(run.At(-3));
  run.runtime.Step(kDt);
  EXPECT_NEAR(run.Pen().x, 1.0f, 1e-4);
}

TEST(Drawing, AFastDragAddsOnePointPerFrameAtWhereThePenStoodAtTheFrameBefore) {
  DeskRun run;
  run.Input().PointerDown(run.At(-3));
  run.runtime.Step(kDt);
  run.Input().PointerMove(run.At(-1));  // two units: twenty times the point distance
  run.runtime.Step(kDt);
  EXPECT_EQ(run.Points(), 2) << "sampling ran before the pen moved";
  run.runtime.Step(kDt);
  EXPECT_EQ(run.Points(), 3);
  run.Frames(3);
  EXPECT_EQ(run.Points(), 3);
  const auto& line = run.Get<Engine::LineRenderer>("Pen");
  EXPECT_EQ(line.PositionCount(), 3);
  EXPECT_EQ(line.GetPosition(2), run.Pen());
  EXPECT_EQ(line.GetPosition(0), (Engine::Vector3{-2, 0.05f, 0}));
}

TEST(Drawing, TheTutorialLineIsLoggedOnceInTheFrameAfterTheTrailPasses150Points) {
  DeskRun run;
  Engine::LogCapture log;
  auto& pen = run.Object("Pen").GetTransform();
  auto logged = [&] {
    int count = 0;
    for (const auto& text : log.Texts(Engine::LogKind::Info)) count += text == Drawing::kTutorialLine;
    return count;
  };
  while (run.Points() < 151) {
    pen.SetPosition(pen.Position() + Engine::Vector3{0.2f, 0, 0});
    run.runtime.Step(kDt);
  }
  EXPECT_EQ(logged(), 0);
  run.runtime.Step(kDt);
  EXPECT_EQ(logged(), 1);
  for (int i = 0; i < 20; ++i) {
    pen.SetPosition(pen.Position() + Engine::Vector3{0.2f, 0, 0});
    run.runtime.Step(kDt);
  }
  EXPECT_EQ(logged(), 1);
}

}  // namespace
}  // namespace GameTests
