// The page's touches, mouse and keys as one frame of Input sees them: which finger drives the
// pointer, which buttons and keys count, and what a full queue keeps.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/core/runtime.h"
#include "platform/input/input.h"
#include "platform/input/page_input.h"
#include "platform/input/viewport_mapping.h"

namespace Engine::Web {
namespace {

// A canvas that is the 1080 x 2340 screen pixel for pixel: css (x, y) is device (x, 2340 - y).
const ViewportMapping kPixelForPixel{.cssWidth = 1080,
                                     .cssHeight = 2340,
                                     .drawableWidth = 1080,
                                     .drawableHeight = 2340,
                                     .screenWidth = 1080,
                                     .screenHeight = 2340};

// What the frame after a Drain saw: its pointer events, the keys pressed, the last position the
// Drain reported, the pointer after it.
std::vector<std::string> OneFrame(PageInputQueue& queue) {
  Runtime rt;
  Input& input = rt.GetService<Input>();
  const std::optional<Vector2> last = queue.Drain(input, kPixelForPixel);
  rt.Step(1.0 / 60.0);
  std::vector<std::string> seen;
  for (const PointerEvent& e : input.FramePointerEvents()) {
    const char* kind = e.kind == PointerEvent::Kind::Down ? "down" : e.kind == PointerEvent::Kind::Up ? "up" : "move";
    seen.push_back(std::string(kind) + " " + std::to_string(static_cast<int>(e.position.x)) + "," +
                   std::to_string(static_cast<int>(e.position.y)));
  }
  for (int k = 0; k < kKeyCodeCount; ++k)
    if (input.KeyPressedThisFrame(static_cast<KeyCode>(k)))
      seen.push_back(std::string("key ") + KeyCodeName(static_cast<KeyCode>(k)));
  if (last)
    seen.push_back("last " + std::to_string(static_cast<int>(last->x)) + "," +
                   std::to_string(static_cast<int>(last->y)));
  seen.push_back(input.PointerHeld() ? "held" : "free");
  return seen;
}

struct QueueCase {
  const char* name;
  std::function<void(PageInputQueue&)> events;
  std::vector<std::string> expected;
};
void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.name; }

class PageInput : public ::testing::TestWithParam<QueueCase> {};

TEST_P(PageInput, HandsTheFrameWhatTheWindowWould) {
  PageInputQueue queue;
  GetParam().events(queue);
  EXPECT_EQ(OneFrame(queue), GetParam().expected);
  EXPECT_EQ(queue.Pending(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Events, PageInput,
    ::testing::Values(QueueCase{"FingerDrawsAndLifts",
                                [](PageInputQueue& q) {
                                  q.TouchStart(7, 100, 2340);
                                  q.TouchMove(7, 200, 2240);
                                  q.TouchMove(7, 300, 2140);
                                  q.TouchEnd(7, 300, 2140);
                                },
                                {"down 100,0", "move 200,100", "move 300,200", "up 300,200", "last 300,200", "free"}},
                      // A second finger while the first is down neither presses, moves nor releases; once
                      // the first lifts, the second (still down) does not take over.
                      QueueCase{"SecondFingerIgnored",
                                [](PageInputQueue& q) {
                                  q.TouchStart(1, 100, 2340);
                                  q.TouchStart(2, 900, 340);
                                  q.TouchMove(2, 800, 340);
                                  q.TouchMove(1, 110, 2330);
                                  q.TouchEnd(2, 800, 340);
                                  q.TouchEnd(1, 120, 2320);
                                  q.TouchMove(2, 700, 340);
                                },
                                {"down 100,0", "move 110,10", "up 120,20", "last 120,20", "free"}},
                      QueueCase{"NextFingerAfterTheFirstLifted",
                                [](PageInputQueue& q) {
                                  q.TouchStart(1, 100, 2340);
                                  q.TouchEnd(1, 100, 2340);
                                  q.TouchStart(5, 500, 1340);
                                },
                                {"down 100,0", "up 100,0", "down 500,1000", "last 500,1000", "held"}},
                      // Only the primary button presses; motion moves the pointer with no button held too.
                      QueueCase{"PrimaryMouseButtonOnly",
                                [](PageInputQueue& q) {
                                  q.MouseMove(10, 2330);
                                  q.MouseDown(2, 20, 2320);
                                  q.MouseUp(2, 20, 2320);
                                  q.MouseDown(0, 30, 2310);
                                  q.MouseMove(40, 2300);
                                  q.MouseDown(1, 40, 2300);
                                },
                                {"move 10,10", "down 30,30", "move 40,40", "last 40,40", "held"}},
                      // Letters either case and digits; a repeat, a named key, a non-ASCII letter and a
                      // shortcut are not presses.
                      QueueCase{"LettersAndDigits",
                                [](PageInputQueue& q) {
                                  EXPECT_TRUE(q.KeyDown("h", false, false));
                                  EXPECT_TRUE(q.KeyDown("Q", false, false));
                                  EXPECT_TRUE(q.KeyDown("7", false, false));
                                  EXPECT_TRUE(q.KeyDown("7", true, false));  // the page's, but no second press
                                  EXPECT_FALSE(q.KeyDown("Enter", false, false));
                                  EXPECT_FALSE(q.KeyDown("F1", false, false));
                                  EXPECT_FALSE(q.KeyDown("\xc3\xa9", false, false));
                                  EXPECT_FALSE(q.KeyDown("r", false, true));
                                  EXPECT_FALSE(q.KeyDown("", false, false));
                                },
                                {"key H", "key Q", "key Alpha7", "free"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageInputFull, LastMoveWinsAndPressesAreCounted) {
  PageInputQueue q;
  q.TouchStart(1, 0, 2340);
  for (std::size_t i = 1; i < PageInputQueue::kMaxEvents + 50; ++i) q.TouchMove(1, 1, 2340 - static_cast<double>(i));
  q.KeyDown("a", false, false);
  q.TouchEnd(1, 5, 5);
  EXPECT_EQ(q.Pending(), PageInputQueue::kMaxEvents);
  EXPECT_EQ(q.Dropped(), 2u);
  const std::vector<std::string> seen = OneFrame(q);
  ASSERT_EQ(seen.size(), PageInputQueue::kMaxEvents + 2);
  EXPECT_EQ(seen.front(), "down 0,0");
  // The last move kept is the last one made, so the pointer ends where the finger went.
  const std::string end = "1," + std::to_string(PageInputQueue::kMaxEvents + 49);
  EXPECT_EQ(seen[seen.size() - 3], "move " + end);
  EXPECT_EQ(seen[seen.size() - 2], "last " + end);
  EXPECT_EQ(seen.back(), "held");
}

}  // namespace
}  // namespace Engine::Web
