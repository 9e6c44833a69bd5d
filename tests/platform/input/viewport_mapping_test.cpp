// Canvas points (CSS pixels from the top left) to device pixels (origin bottom left) through the
// letterboxed viewport, for the pixel ratios and window shapes phones and desktops have.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "platform/input/viewport_mapping.h"

namespace Engine {
namespace {

struct Point {
  double cssX, cssY;  // on the canvas
  double x, y;        // expected device pixel
};

struct MappingCase {
  const char* name;
  double cssWidth, cssHeight, pixelRatio;
  int screenWidth, screenHeight;
  ViewportRect viewport;  // expected, drawable pixels
  std::vector<Point> points;
};
void PrintTo(const MappingCase& c, std::ostream* os) { *os << c.name; }

class CanvasToScreen : public ::testing::TestWithParam<MappingCase> {};

TEST_P(CanvasToScreen, MapsThroughTheLetterboxedViewport) {
  const MappingCase& c = GetParam();
  const ViewportMapping m =
      ViewportMapping::ForCanvas(c.cssWidth, c.cssHeight, c.pixelRatio, c.screenWidth, c.screenHeight);
  const ViewportRect v = m.Viewport();
  EXPECT_EQ(v.x, c.viewport.x);
  EXPECT_EQ(v.y, c.viewport.y);
  EXPECT_EQ(v.width, c.viewport.width);
  EXPECT_EQ(v.height, c.viewport.height);
  for (const Point& p : c.points) {
    const Vector2 s = m.ToScreen(p.cssX, p.cssY);
    EXPECT_NEAR(s.x, p.x, 1e-3) << "x of css (" << p.cssX << ", " << p.cssY << ")";
    EXPECT_NEAR(s.y, p.y, 1e-3) << "y of css (" << p.cssX << ", " << p.cssY << ")";
  }
}

// The phone screen is 1080 x 2340; the desktop one 1920 x 1080.
INSTANTIATE_TEST_SUITE_P(
    Canvases, CanvasToScreen,
    ::testing::Values(
        // 360 x 780 CSS pixels at ratio 3 is the screen pixel for pixel: corners to corners.
        MappingCase{
            "PhoneExactFitRatio3",
            360,
            780,
            3,
            1080,
            2340,
            {0, 0, 1080, 2340},
            {{0, 0, 0, 2340}, {360, 780, 1080, 0}, {0, 780, 0, 0}, {360, 0, 1080, 2340}, {180, 390, 540, 1170}}},
        // A window a little wider than the screen: 20 CSS pixels of bar left and right, which
        // map outside the screen.
        MappingCase{"PortraitWindowRatio1",
                    400,
                    780,
                    1,
                    1080,
                    2340,
                    {20, 0, 360, 780},
                    {{20, 0, 0, 2340},
                     {380, 780, 1080, 0},
                     {200, 390, 540, 1170},
                     {10, 390, -30, 1170},
                     {395, 390, 1125, 1170}}},
        // A landscape desktop window at ratio 2: the screen is 554 x 1200 drawable pixels from
        // x = 523, wide bars on both sides.
        MappingCase{"LandscapeWindowRatio2",
                    800,
                    600,
                    2,
                    1080,
                    2340,
                    {523, 0, 554, 1200},
                    {{261.5, 0, 0, 2340},
                     {538.5, 600, 1080, 0},
                     {400, 300, 540, 1170},
                     {100, 300, -629.6751, 1170},
                     {790, 10, 2060.5776, 2301}}},
        // A landscape screen on a portrait phone at ratio 3: bars above and below.
        MappingCase{"LandscapeScreenOnPortraitPhoneRatio3",
                    360,
                    640,
                    3,
                    1920,
                    1080,
                    {0, 656, 1080, 608},
                    {{180, 320, 960, 540},
                     {0, 656.0 / 3.0, 0, 1080},
                     {360, 640 - 656.0 / 3.0, 1920, 0},
                     {0, 0, 0, 2245.2632},
                     {360, 640, 1920, -1165.2632}}},
        // A fractional ratio: the drawing buffer is rounded to whole pixels (1082 x 2402) and
        // the centre still maps to the centre.
        MappingCase{"FractionalRatio",
                    412,
                    915,
                    2.625,
                    1080,
                    2340,
                    {0, 29, 1082, 2344},
                    {{206, 457.5, 540, 1170}, {0, 915, 0, -28.9505}}},
        // A canvas not laid out yet (0 x 0) or a ratio the browser did not give: sizes count
        // as 1, and nothing divides by zero.
        MappingCase{"EmptyCanvasNoRatio", 0, 0, 0, 1080, 2340, {0, 0, 1, 1}, {{0, 0, 0, 2340}, {1, 1, 1080, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FitViewport, KeepsTheScreenInsideTheDrawable) {
  // Shapes far from the screen's: the fitted rectangle never leaves the drawable or vanishes.
  const int drawables[][2] = {{1, 1}, {1, 4000}, {4000, 1}, {3, 7}, {2560, 1440}, {1179, 2556}};
  for (const auto& d : drawables) {
    const ViewportRect v = FitViewport(1080, 2340, d[0], d[1]);
    EXPECT_GE(v.x, 0) << d[0] << "x" << d[1];
    EXPECT_GE(v.y, 0) << d[0] << "x" << d[1];
    EXPECT_GE(v.width, 1) << d[0] << "x" << d[1];
    EXPECT_GE(v.height, 1) << d[0] << "x" << d[1];
    EXPECT_LE(v.x + v.width, d[0]) << d[0] << "x" << d[1];
    EXPECT_LE(v.y + v.height, d[1]) << d[0] << "x" << d[1];
    // One side fills the drawable.
    EXPECT_TRUE(v.width == d[0] || v.height == d[1]) << d[0] << "x" << d[1];
  }
}

}  // namespace
}  // namespace Engine
