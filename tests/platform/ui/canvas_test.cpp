// Opacity groups, colours as shown, the canvas's pixel mapping under resolution changes, and the
// state UI parts show in snapshots.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "platform/core/runtime.h"
#include "platform/input/screen.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas.h"
#include "platform/ui/canvas_group.h"
#include "platform/ui/image.h"
#include "platform/ui/pointer_dispatcher.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/text.h"

namespace Engine {
namespace {

TEST(CanvasGroupOpacity, IsClampedOnEveryWrite) {
  Runtime rt;
  auto& group = rt.CreateObject("g").AddComponent<CanvasGroup>();
  // A fade that raises the opacity by a step each frame: once clamped at 1, a lowering step
  // starts from 1, not from the unclamped sum.
  struct Write {
    float delta;  // added to the current opacity; NaN: write NaN; inf: write inf
    float expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The first step ends at 0 from any opacity up to 1.5. The third rise of 0.4 would reach 1.2 and
  // is held at 1, as is the fourth, so -0.25 then gives 0.75; from an unclamped sum of 1.6 it
  // would still show 1.
  const Write writes[] = {{-1.5f, 0.0f},   {0.4f, 0.4f},  {0.4f, 0.8f}, {0.4f, 1.0f}, {0.4f, 1.0f},
                          {-0.25f, 0.75f}, {-2.0f, 0.0f}, {0.3f, 0.3f}, {inf, 1.0f},  {nan, 0.0f}};
  std::vector<float> seen, expected;
  for (const Write& w : writes) {
    // NaN is written directly and must end as 0. An infinite delta makes the sum infinite, which
    // clamps to 1.
    group.SetAlpha(std::isnan(w.delta) ? nan : group.Alpha() + w.delta);
    seen.push_back(group.Alpha());
    expected.push_back(w.expected);
  }
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_NEAR(seen[i], expected[i], 1e-6f) << "write " << i;
}

// The defaults describe a group that changes nothing, so a case names only the settings it is
// about.
struct GroupSpec {
  float alpha = 1.0f;
  bool blocks = true;
  bool interactable = true;
  bool ignoreParents = false;
  bool enabled = true;
};
struct NestCase {
  const char* name;
  GroupSpec outer, inner;
  float expectedAlpha;  // shown alpha of a button picture below both (its own colour alpha 0.8)
  bool expectedBlocks;
  bool expectedInteractable;
};
// GoogleTest finds this function through the argument's type and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const NestCase& c, std::ostream* os) { *os << c.name; }

class NestedGroups : public ::testing::TestWithParam<NestCase> {};

TEST_P(NestedGroups, CombineDownTheHierarchy) {
  const NestCase& c = GetParam();
  Runtime rt;
  auto& canvas = rt.CreateObject("canvas");
  canvas.AddComponent<Canvas>();
  auto& outer = rt.CreateObject("outer", &canvas.GetTransform());
  auto& inner = rt.CreateObject("inner", &outer.GetTransform());
  auto& leaf = rt.CreateObject("leaf", &inner.GetTransform());
  // Both groups get the full set of fields, so a case never depends on the component's own
  // defaults.
  for (auto [object, spec] : {std::pair{&outer, c.outer}, std::pair{&inner, c.inner}}) {
    auto& g = object->AddComponent<CanvasGroup>();
    g.SetAlpha(spec.alpha);
    g.blocksRaycasts = spec.blocks;
    g.interactable = spec.interactable;
    g.ignoreParentGroups = spec.ignoreParents;
    g.SetEnabled(spec.enabled);
  }
  // The raycasts below aim at this point, which is the leaf's position.
  leaf.GetTransform().SetPosition({500, 500, 0});
  leaf.AddComponent<RectTransform>();
  auto& image = leaf.AddComponent<Image>();
  image.color.a = 0.8f;
  auto& button = leaf.AddComponent<Button>();

  EXPECT_NEAR(image.DisplayColor().a, c.expectedAlpha, 1e-6f);
  // The group's effective opacity leaves out the picture's own alpha, so multiplying by 0.8 must
  // give the same result as the displayed colour: 0.5 * 0.5 * 0.8 = 0.2 in the first case.
  EXPECT_NEAR(inner.GetComponent<CanvasGroup>()->EffectiveAlpha() * 0.8f, c.expectedAlpha, 1e-6f);
  EXPECT_EQ(image.CatchesPointerAt({500, 500}), c.expectedBlocks);
  // The dispatcher must agree with the image's own answer. No other object here has a picture to
  // hit, so a miss gives null.
  EXPECT_EQ(rt.GetService<PointerDispatcher>().Raycast({500, 500}), c.expectedBlocks ? &leaf : nullptr);
  EXPECT_EQ(button.IsInteractable(), c.expectedInteractable);
}

// When the inner group ignores its parents, the outer 0.1 drops out and 0.5 * 0.8 = 0.4 remains. A
// disabled inner group drops out itself, which also gives 0.4 despite its alpha of 0. The case
// names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, NestedGroups,
    ::testing::Values(NestCase{"OpacitiesMultiply", {.alpha = 0.5f}, {.alpha = 0.5f}, 0.2f, true, true},
                      NestCase{"OuterNotCatchingHitsCoversInner", {.blocks = false}, {}, 0.8f, false, true},
                      NestCase{"OuterNotInteractableCoversInner", {.interactable = false}, {}, 0.8f, true, false},
                      NestCase{"InnerIgnoringParentsStartsAfresh",
                               {.alpha = 0.1f, .blocks = false, .interactable = false},
                               {.alpha = 0.5f, .ignoreParents = true},
                               0.4f,
                               true,
                               true},
                      NestCase{"DisabledGroupHasNoEffect",
                               {.alpha = 0.5f},
                               {.alpha = 0.0f, .blocks = false, .enabled = false},
                               0.4f,
                               true,
                               true},
                      NestCase{"TransparentStillCatchesHits", {.alpha = 0.0f}, {}, 0.0f, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CanvasPixels, FollowTheScreenResolutionAndScale) {
  Runtime rt;
  Screen& screen = rt.GetService<Screen>();
  auto& root = rt.CreateObject("canvas");
  root.AddComponent<RectTransform>();
  auto& canvas = root.AddComponent<Canvas>();
  canvas.referenceResolution = {1080, 1920};
  canvas.Refresh();
  auto& panel = rt.CreateObject("panel", &root.GetTransform());
  panel.GetTransform().SetLocalPosition({540, 960, 0});  // centre, in canvas units
  auto& rect = panel.AddComponent<RectTransform>();
  rect.sizeDelta = {1080, 1920};
  panel.AddComponent<Image>();

  struct Step {
    int width, height;
    float scale;
  };
  // Matching the width: the scale is the width ratio whatever the height.
  for (const Step s : {Step{1080, 1920, 1.0f}, Step{540, 960, 0.5f}, Step{2160, 3000, 2.0f}}) {
    // For 2160 by 3000 the scale is 2160 / 1080 = 2, which makes the canvas 1080 by 1500 units. No
    // frame is stepped before the checks, so a new resolution has to take effect at once.
    screen.SetResolution(s.width, s.height);
    EXPECT_FLOAT_EQ(canvas.ScaleFactor(), s.scale);
    EXPECT_FLOAT_EQ(canvas.Size().x, static_cast<float>(s.width) / s.scale);
    EXPECT_FLOAT_EQ(root.GetComponent<RectTransform>()->sizeDelta.y, static_cast<float>(s.height) / s.scale);
    const Vector3 centre = panel.GetTransform().Position();
    EXPECT_FLOAT_EQ(centre.x, 540.0f * s.scale);
    EXPECT_FLOAT_EQ(centre.y, 960.0f * s.scale);
    const Rect r = rect.ScreenRect();
    // The panel is 1080 units wide around x = 540, so it spans the screen's width at each of these
    // scales.
    EXPECT_FLOAT_EQ(r.x, 0.0f);
    EXPECT_FLOAT_EQ(r.width, static_cast<float>(s.width));
    EXPECT_EQ(rt.GetService<PointerDispatcher>().Raycast({1, 1}), &panel);
    // A world position written in pixels (as tweens and copies placed at screen points do) stays
    // that pixel.
    panel.GetTransform().SetPosition({100, 200, 0});
    // At scale 0.5, pixel 100 lies at 200 canvas units.
    EXPECT_FLOAT_EQ(panel.GetTransform().LocalPosition().x, 100.0f / s.scale);
    // Back to the centre, because the next step checks the position again under another scale.
    panel.GetTransform().SetLocalPosition({540, 960, 0});
  }
  // Matching the height, and a fixed scale.
  canvas.matchWidthOrHeight = 1.0f;
  // The height gives 960 / 1920 = 0.5, while the width would give about 0.93, so the result shows
  // which ratio was used.
  screen.SetResolution(1000, 960);
  EXPECT_FLOAT_EQ(canvas.ScaleFactor(), 0.5f);
  // With an empty reference resolution there is no ratio to compute, and the fixed factor below
  // applies instead.
  canvas.referenceResolution = {};
  canvas.scaleFactor = 2.0f;
  rt.Step(1.0 / 60.0);  // applied before the pointer dispatch
  EXPECT_FLOAT_EQ(root.GetTransform().LocalScale().x, 2.0f);
  // The screen is still 960 pixels high, and 960 / 2 = 480 units.
  EXPECT_FLOAT_EQ(canvas.Size().y, 480.0f);
}

TEST(UiSnapshot, ShowsColoursAsTheyShowLabelsGroupsAndButtons) {
  Runtime rt;
  auto& card = rt.CreateObject("card");
  auto& group = card.AddComponent<CanvasGroup>();
  // This opacity returns as the 0.5 alpha in both colour texts below, since the picture and the
  // label sit on the same object as the group.
  group.SetAlpha(0.5f);
  group.blocksRaycasts = false;
  auto& image = card.AddComponent<Image>();
  // Alpha must be clamped before the group's opacity is applied: 1 * 0.5 shows 0.5, while 255 *
  // 0.5 clamped afterwards would show 1.
  image.color = {255, 255, 255, 255};  // float channels beyond 1 show clamped
  image.sprite = "pictures/card.png";
  auto& label = card.AddComponent<Text>();
  label.text = "123456";
  label.color = {0.1f, 1.0f / 3.0f, 0, 1};  // shown with 4 decimals, without float noise
  auto& button = card.AddComponent<Button>();
  button.interactable = false;

  using Entries = std::vector<std::pair<std::string, ComponentState::Value>>;
  // Collects a component's entries in the order it adds them. The comparisons below are between
  // vectors, so names, values, value types and order must all match.
  const auto describe = [](const Component& c) {
    ComponentState state;
    c.DescribeState(state);
    return state.Entries();
  };
  EXPECT_EQ(describe(group), (Entries{{"alpha", 0.5}, {"blocksRaycasts", false}, {"interactable", true}}));
  EXPECT_EQ(describe(image),
            (Entries{{"color", std::string("RGBA(1, 1, 1, 0.5)")}, {"sprite", std::string("pictures/card.png")}}));
  EXPECT_EQ(describe(label),
            (Entries{{"text", std::string("123456")}, {"color", std::string("RGBA(0.1, 0.3333, 0, 0.5)")}}));
  EXPECT_EQ(describe(button), (Entries{{"interactable", false}}));
  // Clamping belongs to the display alone, so describing the image must leave the field untouched.
  EXPECT_EQ(image.color.r, 255.0f);  // stored as set
}

}  // namespace
}  // namespace Engine
