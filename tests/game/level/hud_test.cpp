// The ID-card HUD with its keypad, and the level-end camera flight.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "game/level/calculator_button_controller.h"
#include "game/level/level_controller.h"
#include "game/level/level_end_controller.h"
#include "game/level/ui_controller.h"
#include "platform/core/random.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas_group.h"
#include "platform/ui/text.h"
#include "tests/fixtures/ticketing/game_fixture.h"

namespace GameTests {
namespace {

// Scene for the HUD and keypad tests. The Hud object starts inactive, so its UIController does not
// start until HudRun switches it on. Card and Keypad begin at negative y (-400 and -800) and their
// markers lie at positive y (1400 and 600), so the sign of y tells a test which end a slide has
// reached. Components refer to each other by id while the tests look objects up by name, so a
// renumbered object needs its "ref" entries changed as well.
constexpr const char* kHudScene = R"({"objects": [
  {"id": 1, "name": "Canvas", "layer": "UI", "components": [{"type": "Canvas", "fields": {"scaleFactor": 1}}], "children": [
    {"id": 2, "name": "Card", "layer": "UI", "transform": {"position": [540, -400, 0]}, "components": [
      {"type": "RectTransform", "fields": {"sizeDelta": [600, 380]}}, {"type": "Image", "fields": {"color": [0.5, 0.5, 0.5]}}], "children": [
      {"id": 3, "name": "CardNumber", "layer": "UI", "components": [{"type": "RectTransform"}, {"type": "Text"}]}]},
    {"id": 4, "name": "CardMarker", "layer": "UI", "transform": {"position": [540, 1400, 0]}},
    {"id": 5, "name": "Keypad", "layer": "UI", "transform": {"position": [540, -800, 0]}, "components": [
      {"type": "RectTransform", "fields": {"sizeDelta": [600, 700]}}, {"type": "Image"}]},
    {"id": 6, "name": "KeypadMarker", "layer": "UI", "transform": {"position": [540, 600, 0]}},
    {"id": 7, "name": "Tutorial", "layer": "UI", "components": [
      {"type": "RectTransform"}, {"type": "Image"}, {"type": "CanvasGroup", "fields": {"alpha": 0, "blocksRaycasts": false}}]},
    {"id": 8, "name": "Display", "layer": "UI", "components": [{"type": "RectTransform"}, {"type": "Text", "fields": {"text": ""}}]},
    {"id": 11, "name": "Key1", "layer": "UI", "components": [{"type": "RectTransform"}, {"type": "Image"}, {"type": "Button"}]},
    {"id": 12, "name": "Key2", "layer": "UI", "components": [{"type": "RectTransform"}, {"type": "Image"}, {"type": "Button"}]},
    {"id": 13, "name": "Key3", "layer": "UI", "components": [{"type": "RectTransform"}, {"type": "Image"}, {"type": "Button"}]},
    {"id": 14, "name": "Key4", "layer": "UI", "components": [{"type": "RectTransform"}, {"type": "Image"}, {"type": "Button"}]},
    {"id": 15, "name": "Key5", "layer": "UI", "components": [{"type": "RectTransform"}, {"type": "Image"}, {"type": "Button"}]},
    {"id": 16, "name": "Key6", "layer": "UI", "components": [{"type": "RectTransform"}, {"type": "Image"}, {"type": "Button"}]},
    {"id": 17, "name": "Key7", "layer": "UI", "components": [{"type": "RectTransform"}, {"type": "Image"}, {"type": "Button"}]},
    {"id": 18, "name": "Key8", "layer": "UI", "components": [{"type": "RectTransform"}, {"type": "Image"}, {"type": "Button"}]},
    {"id": 19, "name": "Key9", "layer": "UI", "components": [{"type": "RectTransform"}, {"type": "Image"}, {"type": "Button"}]},
    {"id": 23, "name": "Key0", "layer": "UI", "components": [{"type": "RectTransform"}, {"type": "Image"}, {"type": "Button"}]},
    {"id": 24, "name": "KeyDelete", "layer": "UI", "components": [{"type": "RectTransform"}, {"type": "Image"}, {"type": "Button"}]}]},
  {"id": 20, "name": "PunishTicket", "active": false},
  {"id": 21, "name": "KeypadLogic", "components": [{"type": "CalculatorButtonController", "fields": {
    "buttons": [{"ref": 11, "component": "Button"}, {"ref": 12, "component": "Button"}, {"ref": 13, "component": "Button"},
                {"ref": 14, "component": "Button"}, {"ref": 15, "component": "Button"}, {"ref": 16, "component": "Button"},
                {"ref": 17, "component": "Button"}, {"ref": 18, "component": "Button"}, {"ref": 19, "component": "Button"}],
    "calculatorText": {"ref": 8, "component": "Text"}, "zeroButton": {"ref": 23, "component": "Button"},
    "deleteButton": {"ref": 24, "component": "Button"}}}]},
  {"id": 22, "name": "Hud", "active": false, "components": [{"type": "UIController", "fields": {
    "ýdImages": [{"ref": 2, "component": "Image"}], "IdCard": {"ref": 2, "component": "Image"},
    "calculator": {"ref": 5, "component": "Image"}, "tutorial": {"ref": 7, "component": "Image"},
    "IdCardPosition": {"ref": 4}, "calculatorPosition": {"ref": 6}, "calculatorText": {"ref": 8, "component": "Text"},
    "punishTicket": {"ref": 20}, "calculatorButton": {"ref": 21, "component": "CalculatorButtonController"}}}]}
]})";

/// The HUD scene with its object switched on and its start hook run.
struct HudRun : GameRun {
  explicit HudRun(std::uint32_t seed = Engine::Random::kDefaultSeed) : GameRun(kHudScene) {
    // The seed goes in before the HUD is switched on, so the card number drawn while it starts
    // follows from `seed` and a run can be repeated.
    runtime.GetService<Engine::Random>().SetSeed(seed);
    Object("Hud").SetActive(true);
    // One frame runs the start hook. Tests therefore begin one frame into the slide-in, with the
    // card number already written.
    runtime.Step(kDt);
  }
  // Returned by reference so that a test can also write to the display, as the unreadable entry
  // case does.
  std::string& Display() { return Get<Engine::Text>("Display").text; }
  std::string& Card() { return Get<Engine::Text>("CardNumber").text; }
  int Number() { return Get<UIController>("Hud").CardNumber(); }
  /// Clicks the keys of `keys` (digits, 'D' for delete), all in the coming frame.
  void Type(const std::string& keys) {
    // The click events are invoked directly, without a pointer, so the keys' places and whatever
    // covers them do not matter. 'D' maps to "KeyDelete" and '7' to "Key7"; the order of the
    // characters is the order of the clicks.
    for (char key : keys)
      Get<Engine::Button>(key == 'D' ? std::string("KeyDelete") : std::string("Key") + key).onClick.Invoke();
  }
};

TEST(IdCardHud, CardNumbersHaveSixDigitsFromOneToEight) {
  std::set<char> seen;
  // Each seed gets a scene of its own, because the number is drawn as the HUD starts. The digits
  // of all 40 cards are pooled in `seen`.
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    HudRun run(seed);
    const std::string shown = run.Card();
    ASSERT_EQ(shown, std::to_string(run.Number()));
    // An assertion that ends the test here, since the checks per digit would mean little on a text
    // of the wrong length.
    ASSERT_EQ(shown.size(), 6u) << shown;
    for (char digit : shown) {
      EXPECT_GE(digit, '1') << shown;
      EXPECT_LE(digit, '8') << shown;
      seen.insert(digit);
    }
  }
  // The range checks above admit just eight characters, so eight distinct ones mean that each of
  // '1' to '8' came up, and that 0 and 9 did not.
  EXPECT_EQ(seen.size(), 8u) << "every digit 1 to 8 turns up";
}

TEST(IdCardHud, CardAndKeypadSlideInAndTheTutorialFadesIn) {
  HudRun run;
  // Sixteen frames of 1/16 s make one second, enough for both slides and the fade to finish. The
  // comparisons that follow are exact: a movement must end on its marker, not near it.
  run.Frames(16);
  EXPECT_EQ(run.Object("Card").GetTransform().Position(), run.Object("CardMarker").GetTransform().Position());
  EXPECT_EQ(run.Object("Keypad").GetTransform().Position(), run.Object("KeypadMarker").GetTransform().Position());
  EXPECT_EQ(run.Get<Engine::CanvasGroup>("Tutorial").Alpha(), 1.0f);
  // The scene gives the card a half grey, so this holds only if the HUD has recoloured the image.
  EXPECT_EQ(run.Get<Engine::Image>("Card").color, (Engine::Color{255, 255, 255, 255}));
}

// Correct types the card's number, Wrong changes its first digit, and Unreadable puts a letter on
// the display before the digits are typed.
enum class Entry { Correct, Wrong, Unreadable };

struct EntryCase {
  const char* name;
  Entry entry;
  bool ticketShown;
  const char* cardAfter;  // "" = the card keeps its number
  double shownFor;        // seconds the entry stays on the display after the frame that compared it
};

// The suite is instantiated without a name generator, so gtest numbers its cases; this name is
// what identifies a case in the printed parameter.
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class KeypadEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(KeypadEntry, SixDigitsAreComparedWithTheCard) {
  const EntryCase& c = GetParam();
  HudRun run;
  // Lets the slide-in finish first, so that the position and opacity read at the end are due to
  // the entry alone.
  run.Frames(16);
  const std::string number = run.Card();
  std::string typed = number;
  // Changes one digit and keeps it in the range 1 to 8: 312345 becomes 412345, and 812345 becomes
  // 112345. The entry is still six digits long and can never equal the card.
  if (c.entry == Entry::Wrong) typed[0] = typed[0] == '8' ? '1' : static_cast<char>(typed[0] + 1);
  if (c.entry == Entry::Unreadable) run.Display() = "x";
  // Taken before anything is typed, to check later that the wrong-entry colour is undone.
  const Engine::Color ink = run.Get<Engine::Text>("Display").color;
  run.Type(typed);
  // The keypad and the HUD handle the six digits in this frame. `shown` below counts from its end,
  // which is why an entry cleared within it has a time of 0.
  run.runtime.Step(kDt);

  EXPECT_EQ(run.Object("PunishTicket").ActiveSelf(), c.ticketShown);
  EXPECT_EQ(run.Card(), *c.cardAfter ? std::string(c.cardAfter) : number);
  // The entry stays on the display for its time (a wrong one in the wrong-entry colour, the
  // keys locked), then the display and the request clear.
  double shown = 0;
  // The limit of three seconds turns a display that never clears into a failed time check instead
  // of an endless loop. The unreadable entry does not enter the loop, as its display must be empty
  // by now.
  while (run.Display() == typed && shown < 3.0) {
    if (c.entry == Entry::Wrong) {
      EXPECT_EQ(run.Get<Engine::Text>("Display").color, UIController::kWrongEntryColor);
      // The delete is the telling key. A full display refuses the 1 anyway, but an unlocked keypad
      // would let D take off the last digit and the text would no longer equal `typed`.
      run.Type("1D");
      EXPECT_EQ(run.Display(), typed) << "locked while the wrong entry shows";
    }
    run.runtime.Step(kDt);
    shown += kDt;
  }
  EXPECT_NEAR(shown, c.shownFor, 1e-9);
  EXPECT_EQ(run.Display(), "");
  EXPECT_EQ(run.Get<Engine::Text>("Display").color, ink);
  // A request left standing would make the HUD compare again on an empty display.
  EXPECT_FALSE(run.Get<CalculatorButtonController>("KeypadLogic").compareValues());
  run.Type("1");
  run.runtime.Step(kDt);
  EXPECT_EQ(run.Display(), "1") << "the keypad takes digits again";

  run.Frames(16);
  // The card starts at y -400 and its marker is at 1400, so a negative y one second later means it
  // has gone back out. That goes with the ticket: after a wrong or unreadable entry the card and
  // the tutorial stay for another try.
  const bool slidBack = run.Object("Card").GetTransform().Position().y < 0;
  EXPECT_EQ(slidBack, c.ticketShown);
  EXPECT_EQ(run.Get<Engine::CanvasGroup>("Tutorial").Alpha(), c.ticketShown ? 0.0f : 1.0f);
}

// The wrong entry's 0.8125 s is 13 frames of 1/16 s. The correct one is still on the display after
// the comparing frame and gone one frame later.
INSTANTIATE_TEST_SUITE_P(Entries, KeypadEntry,
                         ::testing::Values(EntryCase{"Correct", Entry::Correct, true, "2", kDt},
                                           EntryCase{"Wrong", Entry::Wrong, false, "", 0.8125},
                                           EntryCase{"UnreadableDisplay", Entry::Unreadable, false, "", 0.0}));

// Typing with the 0 and delete keys: what the display holds after each batch of keys, and
// whether the keypad then asks for a comparison.
TEST(Keypad, ZeroAndDeleteEditTheEntryAndAFullDisplayTakesNoMore) {
  struct Step {
    const char* keys;
    const char* display;
    bool compare;
  };
  // The batches run on one display, each starting from what the last one left: 12345, 1234, 12340,
  // then two deletes to 123 and a 0 for 1230, then 123000.
  const Step steps[] = {
      {"D", "", false},           // delete on an empty display does nothing
      {"12345", "12345", false},  // five digits wait for a sixth
      {"D", "1234", false},       // delete takes the last one off
      {"0", "12340", false},      // the 0 key types 0
      {"DD0", "1230", false},     // several keys in one frame, in order
      {"00", "123000", true},     // six digits: compare
  };
  HudRun run;
  auto& keypad = run.Get<CalculatorButtonController>("KeypadLogic");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.keys);
    // Drops the request of the batch before, so the flag read below belongs to this batch.
    keypad.setCompareValues(false);
    run.Type(step.keys);
    keypad.Update();  // the keypad's own check, without the HUD's comparison
    EXPECT_EQ(run.Display(), step.display);
    EXPECT_EQ(keypad.compareValues(), step.compare);
  }
  // The display is still full here because no frame was stepped in the loop, so the HUD had no
  // turn to compare the six digits and clear them.
  run.Type("7");
  EXPECT_EQ(run.Display(), "123000") << "a full display takes no more digits";
}

// ---- the level-end flight ----

constexpr const char* kLevelEndScene = R"({"objects": [
  {"id": 1, "name": "Camera", "transform": {"position": [{x}, 2, 0]}, "components": [
    {"type": "LevelEndController", "fields": {"emoji": {"ref": 2}, "camPose": {"ref": 3}, "ticket": {"ref": 4},
                                             "stamp": {"ref": 5}, "punishButton": {"ref": 6}}}]},
  {"id": 2, "name": "Emoji", "active": false},
  {"id": 3, "name": "CamPose", "transform": {"position": [0, 2, 0], "rotation": [30, 0, 0]}},
  {"id": 4, "name": "Ticket"},
  {"id": 5, "name": "Stamp", "active": false},
  {"id": 6, "name": "PunishButton"},
  {"id": 7, "name": "Presenter", "components": [{"type": "LevelController"}]}
]})";

struct LevelEndRun : GameRun {
  explicit LevelEndRun(const char* x) : GameRun(With(kLevelEndScene, "x", x)) {
    // Subscribes before the camera script is enabled, so a win in its first frame is counted. The
    // presenter must already be registered when the base constructor returns, which is why the
    // scene includes object 7. The handler keeps `this`, so a run must stay where it was built.
    LevelController::Instance()->LevelSuccess.Add([this] { ++successes; });
    Get<LevelEndController>("Camera").EnableScript();
  }
  int successes = 0;
};

TEST(LevelEnd, ACameraAlreadyAtItsEndPoseWinsInTheFirstFrame) {
  LevelEndRun run("0.05");
  // Both checks come before any frame is stepped: enabling the script itself shows the stamp and
  // hides the punish button.
  EXPECT_TRUE(run.Object("Stamp").ActiveSelf());
  EXPECT_FALSE(run.Object("PunishButton").ActiveSelf());
  // At x 0.05 the camera is within 0.1 of the pose at x 0, so the arrival check succeeds although
  // the flight has not begun. The check does not wait for the two seconds.
  run.runtime.Step(kDt);
  EXPECT_EQ(run.successes, 1);
  EXPECT_TRUE(run.Object("Emoji").ActiveSelf());
  EXPECT_TRUE(run.Object("Ticket").ActiveSelf()) << "the two-second wait is not over";
  run.runtime.Step(kDt);
  EXPECT_EQ(run.successes, 1) << "the level is decided: later raises at the pose are ignored";
}

TEST(LevelEnd, WaitsTwoSecondsThenFliesAndWinsOnArrival) {
  LevelEndRun run("3");
  auto& camera = run.Object("Camera").GetTransform();
  run.Frames(31);  // 1.9375 s
  // Exact equality, as the camera must not move at all during the wait.
  EXPECT_EQ(camera.Position().x, 3.0f);
  EXPECT_TRUE(run.Object("Ticket").ActiveSelf());
  EXPECT_TRUE(run.Object("Stamp").ActiveSelf());
  run.Frames(2);  // 2.0625 s: flying
  EXPECT_LT(camera.Position().x, 3.0f);
  EXPECT_FALSE(run.Object("Ticket").ActiveSelf());
  EXPECT_FALSE(run.Object("Stamp").ActiveSelf());
  EXPECT_EQ(run.successes, 0);
  // A frame covers 3/16 = 0.1875 units. Frames 32 to 46 make fifteen moves, 2.8125 of the 3 units,
  // and the rest is still more than the 0.1 that counts as arrival. The next move closes it.
  run.Frames(13);  // 2.875 s: 0.1875 units to go at 3 units a second
  EXPECT_EQ(run.successes, 0);
  run.Frames(2);  // 3.0 s: within 0.1 of the pose
  EXPECT_GE(run.successes, 1);
  EXPECT_TRUE(run.Object("Emoji").ActiveSelf());
}

}  // namespace
}  // namespace GameTests
