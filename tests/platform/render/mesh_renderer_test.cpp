// Mesh renderers loaded from scene files headless: mesh kinds, colours as drawn, shared
// materials and their glow, and the errors a scene file can make.

#include "platform/render/mesh_renderer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/animation/animation_types.h"
#include "platform/core/runtime.h"
#include "platform/render/draw_list.h"
#include "platform/render/primitive_geometry.h"
#include "platform/render/render_math.h"
#include "platform/render/render_types.h"
#include "platform/serial/asset_cache.h"
#include "platform/serial/component_registry.h"
#include "platform/serial/scene_fields.h"
#include "platform/serial/scene_loader.h"

namespace {

using namespace Engine;

// The scenes name their assets relative to this folder, for example
// "materials/lamp.material.json", so each scene test sets it as the cache's root before it loads
// anything.
const std::filesystem::path kAssets = std::filesystem::path(TOL_FIXTURES_DIR) / "render";

/// The render area's types and the animation area's materials, as a program's type list gives them.
class MeshRendererTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so each one starts from its own registry and assigns
  // it to the runtimes it creates.
  MeshRendererTest() {
    RegisterAnimationTypes(types);
    RegisterRenderTypes(types);
  }
  TypeRegistry types;
};

// One row per object of the scene file: the id to look it up by, then what its renderer must
// report.
struct Expected {
  long long id;
  PrimitiveMesh mesh;
  Color drawn;
  bool emits;
};

TEST_F(MeshRendererTest, SceneFileGivesMeshColourAndMaterial) {
  Runtime runtime;
  // The registry and the asset root have to be in place before the load, because the load resolves
  // component names and asset paths through them.
  TypesOf(runtime) = types;
  runtime.GetService<AssetCache>().SetRoot(kAssets);
  const LoadedScene scene = LoadSceneFile(runtime, "scenes/primitives.scene.json");

  const Expected cases[] = {
      {1, PrimitiveMesh::Box, Color{1, 1, 1, 1}, false},
      {2, PrimitiveMesh::Sphere, Color{0, 1, 0, 1}, false},
      {3, PrimitiveMesh::Cylinder, Color{1, 0, 0.5f, 0.5f}, false},  // shown clamped
      {4, PrimitiveMesh::Capsule, Color{1, 1, 1, 1}, false},
      {5, PrimitiveMesh::Plane, Color{0.2f, 0.2f, 0.2f, 1}, false},
      {6, PrimitiveMesh::Quad, Color{0.5f, 0.5f, 0.5f, 1}, true},  // times the material's colour
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.id);
    const auto* renderer = scene.byId.at(c.id)->GetComponent<MeshRenderer>();
    // The lines below dereference the pointer, so a missing renderer has to end the test here.
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(renderer->mesh, c.mesh);
    // The colour is worked out by the renderer rather than read from a field, so the parts are
    // compared with EXPECT_FLOAT_EQ, which allows a few units of rounding.
    const Color drawn = renderer->DrawColor();
    EXPECT_FLOAT_EQ(drawn.r, c.drawn.r);
    EXPECT_FLOAT_EQ(drawn.g, c.drawn.g);
    EXPECT_FLOAT_EQ(drawn.b, c.drawn.b);
    EXPECT_FLOAT_EQ(drawn.a, c.drawn.a);
    EXPECT_EQ(renderer->Emits(), c.emits);
    // Code that looks for any renderer (material keywords) finds the mesh renderer too.
    EXPECT_EQ(scene.byId.at(c.id)->GetComponent<Renderer>(), renderer);
  }
}

// Both objects name the same material file and must end up with one material object. The keyword
// is switched off through one renderer and on through the other. Had each its own copy, one check
// would fail whatever the file's starting state: if it starts on, B would still glow after A's
// switch; if it starts off, A would stay dark after B's.
TEST_F(MeshRendererTest, KeywordSwitchedAtRunTimeShowsOnEveryUserOfTheMaterial) {
  Runtime runtime;
  TypesOf(runtime) = types;
  runtime.GetService<AssetCache>().SetRoot(kAssets);
  const LoadedScene scene = LoadSceneText(runtime, "scenes/two_lamps.scene.json", R"({"objects": [
    {"id": 1, "name": "A", "components": [{"type": "MeshRenderer", "fields": {"sharedMaterial": {"asset": "materials/lamp.material.json"}}}]},
    {"id": 2, "name": "B", "components": [{"type": "MeshRenderer", "fields": {"sharedMaterial": {"asset": "materials/lamp.material.json"}}}]}]})");
  auto* a = scene.byId.at(1)->GetComponent<MeshRenderer>();
  auto* b = scene.byId.at(2)->GetComponent<MeshRenderer>();
  a->sharedMaterial->DisableKeyword(kEmissionKeyword);
  EXPECT_FALSE(b->Emits());
  b->sharedMaterial->EnableKeyword(kEmissionKeyword);
  EXPECT_TRUE(a->Emits());
}

// Switches one lamp from off to lit and checks both colours. The renderer's red is 1, so the drawn
// 0.25 is the material's own red, and the glow of 1 and 0.1 is the renderer's colour unchanged in
// red and green.
TEST_F(MeshRendererTest, LampWithAnEmissionColourIsDarkWhenOffAndBrightWhenLit) {
  Runtime runtime;
  TypesOf(runtime) = types;
  runtime.GetService<AssetCache>().SetRoot(kAssets);
  const LoadedScene scene = LoadSceneText(runtime, "scenes/lamp.scene.json", R"({"objects": [
    {"id": 1, "name": "Red", "components": [{"type": "MeshRenderer", "fields": {"color": [1, 0.1, 0.1],
      "sharedMaterial": {"asset": "materials/lamp_dark.material.json"}}}]}]})");
  auto* red = scene.byId.at(1)->GetComponent<MeshRenderer>();
  EXPECT_FALSE(red->Emits());
  EXPECT_FLOAT_EQ(red->DrawColor().r, 0.25f);  // off: the dark main colour
  red->sharedMaterial->EnableKeyword(kEmissionKeyword);
  EXPECT_TRUE(red->Emits());
  const Color glow = red->GlowColor();  // lit: the renderer's colour times the emission colour
  EXPECT_FLOAT_EQ(glow.r, 1.0f);
  EXPECT_FLOAT_EQ(glow.g, 0.1f);
  // The scene gives only three numbers for the colour, yet the glow must come out with full alpha.
  EXPECT_FLOAT_EQ(glow.a, 1.0f);
}

// Each case spoils one field: an unknown mesh name, a number in place of a name, a string in place
// of a colour, a material file that cannot be loaded, and a field the component does not have. The
// error must hold the path down to that field.
TEST_F(MeshRendererTest, BadFieldsFailTheLoadNamingThePlace) {
  struct Case {
    const char* fields;
    // Searched for inside the error text, so the wording around the path may change without
    // breaking the test.
    const char* message;
  };
  const Case cases[] = {
      {R"({"mesh": "Cone"})", "/objects/0/components/0/fields/mesh"},
      {R"({"mesh": 2})", "/objects/0/components/0/fields/mesh"},
      {R"({"color": "red"})", "/objects/0/components/0/fields/color"},
      {R"({"sharedMaterial": {"asset": "materials/none.material.json"}})",
       "/objects/0/components/0/fields/sharedMaterial"},
      {R"({"size": 2})", "/objects/0/components/0/fields/size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    // A new runtime for each case keeps the final check on leftover objects from seeing those of
    // an earlier case.
    Runtime runtime;
    TypesOf(runtime) = types;
    runtime.GetService<AssetCache>().SetRoot(kAssets);
    // The first piece is made a std::string so that + joins text, since two plain literals cannot
    // be added.
    const std::string text = std::string(R"({"objects": [{"id": 1, "name": "M", "components": [)") +
                             R"({"type": "MeshRenderer", "fields": )" + c.fields + "}]}]}";
    try {
      LoadSceneText(runtime, "scenes/bad.scene.json", text);
      ADD_FAILURE() << "loaded";
    } catch (const SceneFileError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    // A failed load must leave nothing behind, although the object around the bad field is well
    // formed.
    EXPECT_TRUE(runtime.Objects().empty());
  }
}

// Every detail level of the round meshes is a closed convex shape about the origin: triangles
// wind outwards (what back-face culling keeps), normals are unit and point out, and each level
// down has fewer triangles than the one above.
TEST(PrimitiveGeometry, EveryDetailLevelWindsOutwardsAndGetsCoarser) {
  for (const PrimitiveMesh mesh : {PrimitiveMesh::Sphere, PrimitiveMesh::Capsule, PrimitiveMesh::Cylinder}) {
    // Zero means that no finer level has been seen yet, so the first level of each mesh has
    // nothing to be compared with.
    std::size_t above = 0;
    for (const MeshDetail detail : {MeshDetail::Full, MeshDetail::Low, MeshDetail::Tiny}) {
      SCOPED_TRACE(testing::Message() << "mesh " << static_cast<int>(mesh) << " detail " << static_cast<int>(detail));
      const MeshData d = BuildPrimitive(mesh, detail);
      // The triangle loop reads indices t, t + 1 and t + 2, so a count that is no multiple of
      // three would read past the end.
      ASSERT_EQ(d.indices.size() % 3, 0u);
      const std::size_t triangles = d.indices.size() / 3;
      if (above > 0) EXPECT_LT(triangles, above);
      above = triangles;
      for (const MeshVertex& v : d.vertices) {
        EXPECT_NEAR(v.normal.Magnitude(), 1.0f, 1e-5f);
        // On a convex shape around the origin an outward normal lies on the same side as the
        // position, so their dot product is positive.
        EXPECT_GT(Vector3::Dot(v.normal, v.position), 0.0f);
      }
      for (std::size_t t = 0; t < d.indices.size(); t += 3) {
        const Vector3 a = d.vertices[d.indices[t]].position, b = d.vertices[d.indices[t + 1]].position,
                      c = d.vertices[d.indices[t + 2]].position;
        // The direction follows the order of the corners. For (1,0,0), (0,1,0), (0,0,1) the cross
        // product is (1,1,1), which points away from the origin; with the last two swapped it is
        // (-1,-1,-1), and the check against the triangle's centre below would fail.
        const Vector3 outward = Vector3::Cross(b - a, c - a);
        if (outward.Magnitude() < 1e-6f) continue;  // a sliver at a pole
        EXPECT_GT(Vector3::Dot(outward, (a + b + c) * (1.0f / 3)), 0.0f) << "triangle " << t / 3;
      }
    }
  }
  // A box has no coarser form, so asking for the lowest detail must give as many indices as the
  // default.
  EXPECT_EQ(BuildPrimitive(PrimitiveMesh::Box, MeshDetail::Tiny).indices.size(),
            BuildPrimitive(PrimitiveMesh::Box).indices.size());
}

TEST(RenderMathTest, InverseUndoesTheMatrix) {
  const Engine::Mat4 cases[] = {
      Engine::Mat4::Perspective(60, 0.5625f, 0.3f, 200) *
          Engine::Mat4::View({0, 40, -30}, Engine::Quaternion::Euler(50, 0, 0)),
      Engine::Mat4::TRS({1, -2, 3}, Engine::Quaternion::Euler(10, 20, 30), {2, 0.5f, 4}),
      Engine::Mat4::Ortho(0, 540, 0, 960),
  };
  for (const Engine::Mat4& m : cases) {
    Engine::Mat4 inverse;
    ASSERT_TRUE(m.Inverse(inverse));
    // Multiplying back must give the identity; the tolerance of 1e-4 leaves room for float
    // rounding.
    const Engine::Mat4 product = m * inverse;
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) EXPECT_NEAR(product.m[static_cast<std::size_t>(c * 4 + r)], c == r ? 1 : 0, 1e-4);
  }
  Engine::Mat4 singular;
  // With this entry cleared the matrix has no inverse, which Inverse must report by returning
  // false. Only the return value is checked.
  singular.m[0] = 0;
  Engine::Mat4 untouched;
  EXPECT_FALSE(singular.Inverse(untouched));
}

// A ground plane is left undrawn only when boxes hide every pixel of it in view. The camera is
// the junction's (above the crossing, looking down the road); the layout is sidewalks around
// two roads, changed one way per case.
TEST(DrawListTest, PlaneHiddenUnderBoxesOnlyWhenNothingOfItShows) {
  using Engine::MeshBatch;
  using Engine::MeshInstance;
  using Engine::Quaternion;
  using Engine::Vector3;
  const Vector3 camera{0, 40, -30};
  // The field of view is 60 degrees, so the view's upper edge looks 30 degrees higher than the
  // pitch: at pitch 55 it still points 25 degrees below the horizon.
  const auto viewProjection = [&](float pitch, float farPlane) {
    return Engine::Mat4::Perspective(60, 0.5625f, 0.3f, farPlane) *
           Engine::Mat4::View(camera, Quaternion::Euler(pitch, 0, 0));
  };
  const auto box = [](Vector3 position, Vector3 scale, Quaternion rotation = Quaternion::Identity()) {
    return MeshInstance{Engine::Mat4::TRS(position, rotation, scale), {0.5f, 0.5f, 0.5f, 1}, 0};
  };
  const MeshInstance grass{Engine::Mat4::TRS({0, 0, 0}, Quaternion::Identity(), {12, 1, 12}), {0, 1, 0, 1}, 0};
  // The pieces meet without gaps: a sidewalk centred at -31 and 54 wide runs from -58 to -4, where
  // the 8 wide road begins. The road tops lie at 0.02 and 0.021.
  const std::vector<MeshInstance> layout = {
      box({-31, 0.08f, -31}, {54, 0.16f, 54}), box({31, 0.08f, -31}, {54, 0.16f, 54}),
      box({-31, 0.08f, 31}, {54, 0.16f, 54}),  box({31, 0.08f, 31}, {54, 0.16f, 54}),
      box({0, 0.01f, 0}, {120, 0.02f, 8}),     box({0, 0.011f, 0}, {8, 0.02f, 120}),  // 1 mm above the ground
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<MeshInstance>&)> change;
    float pitch;
    float farPlane;
    bool hidden;
  };
  // Only the first case may hide the plane. At pitch 55 the upper edge meets the ground about 86
  // ahead, at z = 56, just inside the sidewalks' end at 58. At pitch 50 it reaches z = 80, beyond
  // them, and at pitch 25 it points above the horizon.
  const std::vector<Case> cases = {
      {"covered everywhere in view", [](auto&) {}, 55, 1000, true},
      {"a gap between two sidewalks",
       [&](auto& boxes) {
         // Now runs from -58 to -5, leaving a strip one unit wide open beside the road.
         boxes[0] = box({-31.5f, 0.08f, -31}, {53, 0.16f, 54});
       },
       55, 1000, false},
      {"a sidewalk floating high above the ground",
       [&](auto& boxes) {
         // Seen from a camera 40 high, the raised inner edge at x = 4 covers the ground only from
         // about x = 4.3, so a strip beside the road shows.
         boxes[1] = box({31, 3, -31}, {54, 0.16f, 54});
       },
       55, 1000, false},
      {"a sidewalk turned",
       [&](auto& boxes) {
         // One degree moves the ends of a 54 long edge by about 0.47, enough to open a wedge.
         boxes[2] = box({-31, 0.08f, 31}, {54, 0.16f, 54}, Quaternion::Euler(0, 1, 0));
       },
       55, 1000, false},
      {"no sidewalks", [](auto& boxes) { boxes.erase(boxes.begin(), boxes.begin() + 4); }, 55, 1000, false},
      {"looking further up the road, past the sidewalks' end", [](auto&) {}, 50, 1000, false},
      {"the view reaches the horizon", [](auto&) {}, 25, 1000, false},
      {"the far plane cuts the ground in view", [](auto&) {}, 55, 50, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MeshInstance> boxes = layout;
    c.change(boxes);
    // The plane is in the list too, as a batch of its own. It must not count as its own cover,
    // which the case without sidewalks shows.
    std::vector<MeshBatch> opaque(2);
    opaque[0].mesh = Engine::PrimitiveMesh::Box;
    opaque[0].instances = boxes;
    opaque[1].mesh = Engine::PrimitiveMesh::Plane;
    opaque[1].instances = {grass};
    EXPECT_EQ(Engine::PlaneHiddenUnderBoxes(viewProjection(c.pitch, c.farPlane), camera, grass, opaque), c.hidden);
  }
  // Seen from below the ground, nothing hides it.
  std::vector<MeshBatch> opaque(1);
  opaque[0].mesh = Engine::PrimitiveMesh::Box;
  opaque[0].instances = layout;
  const Vector3 below{0, -5, -30};
  EXPECT_FALSE(Engine::PlaneHiddenUnderBoxes(
      Engine::Mat4::Perspective(60, 0.5625f, 0.3f, 200) * Engine::Mat4::View(below, Quaternion::Euler(-50, 0, 0)),
      below, grass, opaque));
}

}  // namespace
