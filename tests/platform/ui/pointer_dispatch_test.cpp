// Pointer dispatch to UI elements, frame by frame: what each element's hooks and each button's
// click list see, recorded as one sequence per case.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/log.h"
#include "platform/core/runtime.h"
#include "platform/input/input.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas.h"
#include "platform/ui/canvas_group.h"
#include "platform/ui/image.h"
#include "platform/ui/pointer_dispatcher.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/text.h"

namespace Engine {
namespace {

using Log_ = std::vector<std::string>;

// The casts drop any fraction, so a position of 103.7 would read "@103". The cases use whole
// pixels, which keeps the expected strings exact.
std::string At(Vector2 p) {
  return "@" + std::to_string(static_cast<int>(p.x)) + "," + std::to_string(static_cast<int>(p.y));
}

/// Records every pointer hook it receives as "<frame> <object>:<hook>@x,y[ dx,dy]".
class Recorder : public Component {
 public:
  explicit Recorder(Log_& log) : log_(log) {}
  void OnPointerDown(const PointerEventData& e) override { Write("Down", e, false); }
  void OnPointerUp(const PointerEventData& e) override { Write("Up", e, false); }
  void OnPointerClick(const PointerEventData& e) override { Write("Click", e, false); }
  void OnBeginDrag(const PointerEventData& e) override { Write("BeginDrag", e, true); }
  void OnDrag(const PointerEventData& e) override { Write("Drag", e, true); }
  void OnEndDrag(const PointerEventData& e) override { Write("EndDrag", e, false); }

 private:
  // The line starts with the runtime's frame count, which reads 1 during the first Step, so the
  // expected lines count frames from 1. Delta is written for BeginDrag and Drag; the other hooks
  // leave it out, and their delta goes unchecked.
  void Write(const char* hook, const PointerEventData& e, bool withDelta) {
    std::string line = std::to_string(Time::FrameCount()) + " " + Name() + ":" + hook + At(e.position);
    if (withDelta)
      line += " d" + std::to_string(static_cast<int>(e.delta.x)) + "," + std::to_string(static_cast<int>(e.delta.y));
    // The suffix appears on a mismatch alone, so the expected strings never mention it and a wrong
    // pressed object fails the comparison. It also covers a press on the label: the event must
    // name the button that handles it, not the label that was hit.
    if (e.pointerPress.Get() != &GetGameObject()) line += " wrong-pointerPress";
    log_.push_back(line);
  }
  Log_& log_;
};

/// A 1080 x 1920 screen with one canvas:
///   back   (0..1080, 0..1000)  picture, recorder      — the screen-covering drag element
///   button (440..640, 250..350) picture, Button, recorder; child label (465..615, 275..325)
///   cover  (800..1000, 400..600) picture, recorder, group that does not catch hits
struct UiScene {
  Runtime rt;
  // Recorders and the click listener share this one list, so the order between different receivers
  // is checked as well as the order within one.
  Log_ log;
  std::map<std::string, GameObject*> objects;
  GameObject* canvas = nullptr;
  Button* button = nullptr;

  UiScene() {
    canvas = &rt.CreateObject("canvas");
    canvas->AddComponent<Canvas>();
    Element("back", canvas, {540, 500}, {1080, 1000});
    Element("button", canvas, {540, 300}, {200, 100});
    // Button goes on before the recorder, and the expected lines follow that order: on a click,
    // "button:onClick" comes before "button:Click".
    button = &objects["button"]->AddComponent<Button>();
    objects["button"]->AddComponent<Recorder>(log);
    button->onClick.Add([this] { log.push_back(std::to_string(Time::FrameCount()) + " button:onClick"); });
    auto& label = Element("label", objects["button"], {540, 300}, {150, 50}, false);
    // Element gives its objects an Image. Switching it off here leaves Text as the label's enabled
    // graphic, and with no recorder on the label the press has to travel up to the button.
    label.GetComponent<Image>()->SetEnabled(false);
    label.AddComponent<Text>().text = "OK";
    Element("cover", canvas, {900, 500}, {200, 200});
    // With this group off, a press at 900,500 lands on back, although cover was created later and
    // lies above it. Cases that need cover to take the pointer switch it on in their setup.
    objects["cover"]->AddComponent<CanvasGroup>().blocksRaycasts = false;
  }

  /// A picture element centred at `position` (screen pixels) of `size`, with a recorder unless
  /// asked not to (the button gets its recorder after its Button).
  GameObject& Element(const std::string& name, GameObject* parent, Vector2 position, Vector2 size, bool record = true) {
    auto& object = rt.CreateObject(name, parent ? &parent->GetTransform() : nullptr);
    // The position is in screen pixels even under a parent: the label passes the same 540,300 as
    // its button and lies centred on it. With a width of 150 it spans 540 - 75 = 465 to 540 + 75 =
    // 615.
    object.GetTransform().SetPosition({position.x, position.y, 0});
    object.AddComponent<RectTransform>().sizeDelta = size;
    object.AddComponent<Image>();
    if (record && name != "button") object.AddComponent<Recorder>(log);
    // A repeated name replaces the earlier entry, so lookups by name then find the newer object.
    objects[name] = &object;
    return object;
  }
  // An unknown name throws std::out_of_range here, where the map's own operator[] would insert a
  // null pointer.
  GameObject& operator[](const std::string& name) { return *objects.at(name); }
};

struct Act {
  char kind;  // 'd' down, 'm' move, 'u' up
  float x;
  float y;
};
using Frame = std::vector<Act>;

struct DispatchCase {
  const char* name;
  // May be null: the scene then runs as its constructor built it.
  std::function<void(UiScene&)> setup;
  // One entry is one Step. An empty entry still steps, so it moves the frame numbers on.
  std::vector<Frame> frames;
  Log_ expected;
};
// GoogleTest finds this by argument lookup and prints the case's name in its messages instead of
// the raw bytes of the struct.
void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }

class PointerDispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(PointerDispatch, DeliversTheContractSequence) {
  const DispatchCase& c = GetParam();
  UiScene scene;
  if (c.setup) c.setup(scene);
  Input& input = scene.rt.GetService<Input>();
  for (const Frame& frame : c.frames) {
    // All acts of a frame are queued before the Step, so a press and release in one frame reach
    // the dispatcher together and must still give Down, Up and Click.
    for (const Act& a : frame) {
      const Vector2 p{a.x, a.y};
      if (a.kind == 'd') input.PointerDown(p);
      if (a.kind == 'm') input.PointerMove(p);
      if (a.kind == 'u') input.PointerUp(p);
    }
    scene.rt.Step(1.0 / 60.0);
  }
  // The whole log is compared, so an extra or reordered hook fails just as a missing one does.
  EXPECT_EQ(scene.log, c.expected);
}

// A frame without input while the pointer is held. The drag case expects no line for it, and the
// next Drag still measures its delta from the last position: 150,120 after 160,100 gives d-10,20.
const Frame kIdle;

// The drag cases bracket the threshold: a move of 6,7 from the press (about 9.2 pixels) stays a
// click, while 30 pixels starts a drag. The BeginDrag delta counts from the previous position, not
// from the press: 130 - 105 = 25. The frame that begins a drag sends no Drag as well, and a
// release after a drag gives Up and EndDrag without Click.
INSTANTIATE_TEST_SUITE_P(
    Cases, PointerDispatch,
    ::testing::Values(
        DispatchCase{"DragBeyondThresholdGivesBeginDragsEndAndNoClick", nullptr,
                     {{{'d', 100, 100}}, {{'m', 105, 100}}, {{'m', 130, 100}}, {{'m', 160, 100}},
                      kIdle, {{'m', 150, 120}}, {{'u', 150, 120}}},
                     {"1 back:Down@100,100", "3 back:BeginDrag@130,100 d25,0", "4 back:Drag@160,100 d30,0",
                      "6 back:Drag@150,120 d-10,20", "7 back:Up@150,120", "7 back:EndDrag@150,120"}},
        DispatchCase{"PressReleaseClicks", nullptr,
                     {{{'d', 100, 100}}, {{'u', 100, 100}}},
                     {"1 back:Down@100,100", "2 back:Up@100,100", "2 back:Click@100,100"}},
        DispatchCase{"PressAndReleaseInOneFrameClicks", nullptr,
                     {{{'d', 100, 100}, {'u', 100, 100}}},
                     {"1 back:Down@100,100", "1 back:Up@100,100", "1 back:Click@100,100"}},
        DispatchCase{"WiggleBelowThresholdStillClicks", nullptr,
                     {{{'d', 100, 100}}, {{'m', 106, 107}}, {{'u', 103, 100}}},
                     {"1 back:Down@100,100", "3 back:Up@103,100", "3 back:Click@103,100"}},
        DispatchCase{"ReleaseFarAwayCountsAsADragFirst", nullptr,
                     {{{'d', 100, 100}}, {{'u', 300, 100}}},
                     {"1 back:Down@100,100", "2 back:BeginDrag@300,100 d200,0", "2 back:Up@300,100",
                      "2 back:EndDrag@300,100"}},
        DispatchCase{"LabelPassesItsPressToTheButton", nullptr,
                     {{{'d', 540, 300}}, {{'u', 540, 300}}},
                     {"1 button:Down@540,300", "2 button:Up@540,300", "2 button:onClick",
                      "2 button:Click@540,300"}},
        DispatchCase{"NonInteractableButtonIgnoresClicks",
                     [](UiScene& s) { s.button->interactable = false; },
                     {{{'d', 450, 260}, {'u', 450, 260}}},
                     {"1 button:Down@450,260", "1 button:Up@450,260", "1 button:Click@450,260"}},
        DispatchCase{"ButtonUnderNonInteractableGroupIgnoresClicks",
                     [](UiScene& s) { s.canvas->AddComponent<CanvasGroup>().interactable = false; },
                     {{{'d', 450, 260}, {'u', 450, 260}}},
                     {"1 button:Down@450,260", "1 button:Up@450,260", "1 button:Click@450,260"}},
        DispatchCase{"ButtonUnderGroupNotCatchingHitsLetsThePressThrough",
                     [](UiScene& s) { s["button"].AddComponent<CanvasGroup>().blocksRaycasts = false; },
                     {{{'d', 540, 300}, {'u', 540, 300}}},
                     {"1 back:Down@540,300", "1 back:Up@540,300", "1 back:Click@540,300"}},
        DispatchCase{"GroupNotCatchingHitsLetsThePointerThroughToTheElementBelow", nullptr,
                     {{{'d', 900, 500}}, {{'u', 900, 500}}},
                     {"1 back:Down@900,500", "2 back:Up@900,500", "2 back:Click@900,500"}},
        DispatchCase{"GroupCatchingHitsTakesThePointer",
                     [](UiScene& s) { s["cover"].GetComponent<CanvasGroup>()->blocksRaycasts = true; },
                     {{{'d', 900, 500}, {'u', 900, 500}}},
                     {"1 cover:Down@900,500", "1 cover:Up@900,500", "1 cover:Click@900,500"}},
        DispatchCase{"InactiveOrDisabledTopElementIsNotHit",
                     [](UiScene& s) {
                       // Without this the press would pass through cover anyway, and the case
                       // would show nothing about the disabled Image.
                       s["cover"].GetComponent<CanvasGroup>()->blocksRaycasts = true;
                       // The object stays active with its recorder running; losing its graphic is
                       // enough to let the press reach back.
                       s["cover"].GetComponent<Image>()->SetEnabled(false);
                       s["button"].SetActive(false);
                     },
                     {{{'d', 900, 500}, {'u', 900, 500}}, {{'d', 540, 300}, {'u', 540, 300}}},
                     {"1 back:Down@900,500", "1 back:Up@900,500", "1 back:Click@900,500",
                      "2 back:Down@540,300", "2 back:Up@540,300", "2 back:Click@540,300"}},
        DispatchCase{"GroupIgnoringParentsCatchesUnderACanvasThatDoesNot",
                     [](UiScene& s) {
                       // This closes the whole canvas to the pointer, which is why the press on
                       // back in frame 1 leaves no line.
                       s.canvas->AddComponent<CanvasGroup>().blocksRaycasts = false;
                       auto* cover = s["cover"].GetComponent<CanvasGroup>();
                       cover->blocksRaycasts = true;
                       // Cuts cover off from the canvas group above it, so its own setting decides
                       // and frame 2 hits it.
                       cover->ignoreParentGroups = true;
                     },
                     {{{'d', 100, 100}, {'u', 100, 100}}, {{'d', 900, 500}, {'u', 900, 500}}},
                     {"2 cover:Down@900,500", "2 cover:Up@900,500", "2 cover:Click@900,500"}},
        DispatchCase{"PressOnNothingGivesNothingForItsWholeLength", nullptr,
                     {{{'d', 500, 1500}}, {{'m', 500, 900}}, {{'m', 500, 800}}, {{'u', 500, 800}}},
                     {}},
        DispatchCase{"TopmostIsLaterInHierarchyOrder",
                     [](UiScene& s) {
                       // These elements sit at y 1500, above the top edge of back at 1000, so
                       // nothing else competes for the press. At x 278 both a and a1 are hit and
                       // the child wins; at 290 b is hit too and wins, since a later sibling lies
                       // above an earlier one and its children.
                       auto& a = s.Element("a", s.canvas, {300, 1500}, {200, 200});  // 200..400
                       s.Element("a1", &a, {300, 1500}, {50, 50});                  // 275..325
                       s.Element("b", s.canvas, {380, 1500}, {200, 200});           // 280..480
                     },
                     {{{'d', 210, 1500}, {'u', 210, 1500}}, {{'d', 278, 1500}, {'u', 278, 1500}},
                      {{'d', 290, 1500}, {'u', 290, 1500}}},
                     {"1 a:Down@210,1500", "1 a:Up@210,1500", "1 a:Click@210,1500",
                      "2 a1:Down@278,1500", "2 a1:Up@278,1500", "2 a1:Click@278,1500",
                      "3 b:Down@290,1500", "3 b:Up@290,1500", "3 b:Click@290,1500"}},
        DispatchCase{"HigherSortingCanvasLiesOnTopOfALaterOne",
                     [](UiScene& s) {
                       auto& low = s.rt.CreateObject("low");
                       // This canvas is created after the scene's own, so hierarchy order alone
                       // would put it on top. At x 90 "under" (50..150) and back overlap, and back
                       // wins because -1 sorts below the scene canvas.
                       low.AddComponent<Canvas>().sortingOrder = -1;
                       s.Element("under", &low, {100, 100}, {100, 100});
                       auto& high = s.rt.CreateObject("high");
                       high.AddComponent<Canvas>().sortingOrder = 1;
                       // At x 110 "over", "under" and back all contain the point, and the canvas
                       // with order 1 takes it.
                       s.Element("over", &high, {150, 100}, {100, 100});  // 100..200
                     },
                     {{{'d', 90, 100}, {'u', 90, 100}}, {{'d', 110, 100}, {'u', 110, 100}}},
                     {"1 back:Down@90,100", "1 back:Up@90,100", "1 back:Click@90,100",
                      "2 over:Down@110,100", "2 over:Up@110,100", "2 over:Click@110,100"}}),
    [](const auto& info) { return std::string(info.param.name); });

/// Throws from its press hook.
class Thrower : public Component {
 public:
  void OnPointerDown(const PointerEventData&) override { throw std::runtime_error("boom"); }
};

TEST(PointerDispatchFaults, ThrowingHookIsLoggedAndDestroyedTargetEndsThePressQuietly) {
  UiScene scene;
  // Back now carries a recorder, the thrower and a second recorder, in that order. Two Down lines
  // in the log therefore show that the exception did not keep the hook from the components after
  // it.
  scene["back"].AddComponent<Thrower>();
  scene["back"].AddComponent<Recorder>(scene.log);  // a second recorder after the thrower
  Input& input = scene.rt.GetService<Input>();
  // Has to exist before the Step that throws, so that it sees the message.
  LogCapture capture;
  input.PointerDown({100, 100});
  scene.rt.Step(1.0 / 60.0);
  EXPECT_TRUE(capture.Contains(LogKind::Exception, "Thrower.OnPointerDown on 'back': boom"));
  // Destruction takes effect later, not at this call: the object still receives BeginDrag in frame
  // 2, once per recorder, with a delta of 200 - 100 = 100.
  scene.rt.Destroy(scene["back"]);
  input.PointerMove({200, 100});
  scene.rt.Step(1.0 / 60.0);  // still there this frame: the drag begins
  input.PointerMove({300, 100});
  // The release comes in the same frame as the last move, after the target is gone, so Drag, Up
  // and EndDrag must all stay out of the log.
  input.PointerUp({300, 100});
  scene.rt.Step(1.0 / 60.0);  // removed: nothing more
  EXPECT_EQ(scene.log, (Log_{"1 back:Down@100,100", "1 back:Down@100,100", "2 back:BeginDrag@200,100 d100,0",
                             "2 back:BeginDrag@200,100 d100,0"}));
  // The press must be over in the dispatcher too, even though no element was left to receive its
  // Up.
  EXPECT_FALSE(scene.rt.GetService<PointerDispatcher>().IsPressed());
}

}  // namespace
}  // namespace Engine
