// Pointer and key flags as game code reads them during its per-frame hook, frame by frame.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/core/runtime.h"
#include "platform/input/input.h"

namespace Engine {
namespace {

/// Writes one line per frame: the pointer flags and position, then the keys H and 1 when down.
class FlagReader : public Component {
 public:
  // The component keeps a reference and not a copy, so the caller's vector must still exist
  // whenever a frame is stepped.
  explicit FlagReader(std::vector<std::string>& lines) : lines_(lines) {}
  void Update() override {
    // The words are added in a fixed order, held, down, up, so a line tells which flags are set
    // but not which event came first.
    std::string line;
    line += Input::GetMouseButton(0) ? "held " : "";
    line += Input::GetMouseButtonDown(0) ? "down " : "";
    line += Input::GetMouseButtonUp(0) ? "up " : "";
    // No case touches button 1. Its word appears in none of the expected lines, so a pointer event
    // that also set this button would fail the comparison.
    line += Input::GetMouseButton(1) || Input::GetMouseButtonDown(1) ? "button1! " : "";
    const Vector3 p = Input::MousePosition();
    // The cast drops fractions, which loses nothing here because the cases use whole coordinates.
    line += "@" + std::to_string(static_cast<int>(p.x)) + "," + std::to_string(static_cast<int>(p.y));
    // The three spellings must agree; a disagreement shows as its own word.
    const bool h = Input::GetKeyDown('H');
    if (h != Input::GetKeyDown('h') || h != Input::GetKeyDown("H") || h != Input::GetKeyDown(KeyCode::H))
      line += " H-spellings-differ";
    if (h) line += " H";
    if (Input::GetKeyDown('1')) line += " 1";
    if (Input::GetKeyDown(KeyCode::Alpha2) != Input::GetKeyDown("Alpha2")) line += " 2-spellings-differ";
    lines_.push_back(line);
  }

 private:
  std::vector<std::string>& lines_;
};

using Inject = std::function<void(Input&)>;

// One scenario. Both vectors need the same length, because the reader adds one line for each
// stepped frame.
struct FlagCase {
  const char* name;
  std::vector<Inject> beforeFrame;  // one entry per frame, run before that frame's Step
  std::vector<std::string> expected;
};
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class InputFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(InputFlags, LastExactlyTheFrameThatAppliedThem) {
  const FlagCase& c = GetParam();
  Runtime rt;
  std::vector<std::string> lines;
  rt.CreateObject("reader").AddComponent<FlagReader>(lines);
  Input& input = rt.GetService<Input>();
  // Events are injected first and the step then applies them, so the reader sees them in that same
  // frame.
  for (const Inject& inject : c.beforeFrame) {
    // An empty std::function would throw std::bad_function_call when called, so frames without
    // input are skipped here and merely stepped.
    if (inject) inject(input);
    rt.Step(1.0 / 60.0);
  }
  EXPECT_EQ(lines, c.expected);
}

// An empty function that marks a frame without events, which shows what is left of the flags one
// frame later.
const Inject kNone;

INSTANTIATE_TEST_SUITE_P(Frames, InputFlags,
                         ::testing::Values(FlagCase{"PressHoldMoveRelease",
                                                    {[](Input& i) {
                                                       // The press sets held and down in the first frame.
                                                       // In the second, down is gone while held and the
                                                       // position stay.
                                                       i.PointerDown({10, 20});
                                                     },
                                                     kNone,
                                                     [](Input& i) {
                                                       i.PointerMove({30, 40});
                                                     },
                                                     [](Input& i) {
                                                       // The release also carries a position, so the
                                                       // pointer jumps to 35,45 without a separate move and
                                                       // stays there afterwards.
                                                       i.PointerUp({35, 45});
                                                     },
                                                     kNone},
                                                    {"held down @10,20", "held @10,20", "held @30,40", "up @35,45",
                                                     "@35,45"}},
                                           FlagCase{"PressAndReleaseInOneFrameSetBothAndLeaveNothingHeld",
                                                    {[](Input& i) {
                                                       // Both events fall into one frame. Down and up must
                                                       // both be reported so that a quick tap is not lost,
                                                       // while held, which describes the end of the frame,
                                                       // is already false. The position is that of the last
                                                       // event.
                                                       i.PointerDown({5, 5});
                                                       i.PointerUp({6, 6});
                                                     },
                                                     kNone},
                                                    {"down up @6,6", "@6,6"}},
                                           FlagCase{"ReleaseWithoutPressAndSecondPressAreOnlyMoves",
                                                    {[](Input& i) {
                                                       // With nothing held there is nothing to release, so
                                                       // only the position changes and no up flag appears.
                                                       i.PointerUp({1, 1});
                                                     },
                                                     [](Input& i) {
                                                       i.PointerDown({2, 2});
                                                     },
                                                     [](Input& i) {
                                                       // The button is already held, so a second press
                                                       // gives no new down flag and acts as a move to 3,3.
                                                       i.PointerDown({3, 3});
                                                     }},
                                                    {"@1,1", "held down @2,2", "held @3,3"}},
                                           FlagCase{"ReleaseThenPressInOneFrameEndsHeld",
                                                    {[](Input& i) {
                                                       i.PointerDown({0, 0});
                                                     },
                                                     [](Input& i) {
                                                       // The reverse of the quick tap: the same two flags
                                                       // appear, but the press comes last and the button
                                                       // ends up held.
                                                       i.PointerUp({0, 0});
                                                       i.PointerDown({7, 7});
                                                     },
                                                     kNone},
                                                    {"held down @0,0", "held down up @7,7", "held @7,7"}},
                                           FlagCase{"KeysByCharacterAndCodeLastOneFrame",
                                                    {[](Input& i) {
                                                       // The return value tells whether the character
                                                       // stands for a known key. Both presses land in one
                                                       // frame and show there together.
                                                       EXPECT_TRUE(i.KeyPress('h'));
                                                       EXPECT_TRUE(i.KeyPress('1'));
                                                     },
                                                     kNone,
                                                     [](Input& i) {
                                                       i.KeyPress(KeyCode::H);
                                                       // An unknown character is refused with false. It
                                                       // also leaves the press of H made in the same frame
                                                       // untouched, as the expected "@0,0 H" shows.
                                                       EXPECT_FALSE(i.KeyPress('#'));
                                                     },
                                                     kNone},
                                                    {"@0,0 H 1", "@0,0", "@0,0 H", "@0,0"}}),
                         [](const auto& info) { return std::string(info.param.name); });

/// Injects a key press from its own per-frame hook in frame 1 only.
class LateInjector : public Component {
 public:
  explicit LateInjector(std::vector<bool>& seen) : seen_(seen) {}
  void Update() override {
    // Read before the injection below, so the first entry is the state the frame began with.
    seen_.push_back(Input::GetKeyDown('C'));
    // Runs while the frame is already being processed. The press has to wait for the next step
    // instead of changing flags that other components may have read already.
    if (Time::FrameCount() == 1) Input::Current().KeyPress('C');
  }

 private:
  std::vector<bool>& seen_;
};

TEST(InputInjection, DuringAFrameLandsInTheNextFrame) {
  Runtime rt;
  std::vector<bool> seen;
  rt.CreateObject("injector").AddComponent<LateInjector>(seen);
  rt.StepFrames(3);
  // Frame 1 makes the press, frame 2 sees it, and frame 3 shows that it lasted a single frame.
  EXPECT_EQ(seen, (std::vector<bool>{false, true, false}));
}

TEST(KeyNames, ReadLettersEitherCaseDigitsAndNamesOnly) {
  struct NameCase {
    const char* name;
    std::optional<KeyCode> key;
  };
  // Single letters match in either case, a digit means its Alpha key, and "alpha5" is accepted
  // like "Alpha5". "Alpha" without a digit, the empty name and a lone byte outside ASCII must give
  // no key.
  const NameCase cases[] = {
      {"a", KeyCode::A},           {"Z", KeyCode::Z},           {"0", KeyCode::Alpha0},  {"9", KeyCode::Alpha9},
      {"Alpha5", KeyCode::Alpha5}, {"alpha5", KeyCode::Alpha5}, {"h", KeyCode::H},       {"F1", std::nullopt},
      {"", std::nullopt},          {"#", std::nullopt},         {"Alpha", std::nullopt}, {"\xC3", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeyCodeFromName(c.name), c.key) << c.name;
    // An empty optional must not be dereferenced, so names without a key skip the way back.
    if (c.key) {
      // The name written for a key must be readable again and lead to the same key, even where it
      // differs from the spelling that was put in.
      EXPECT_EQ(KeyCodeFromName(KeyCodeName(*c.key)), c.key) << c.name;
    }
  }
}

}  // namespace
}  // namespace Engine
