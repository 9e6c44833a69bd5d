// The engine's own components as scene files name them. This executable links the areas'
// libraries whole, the way every scene-loading program must, so it also proves that the
// registrations survive static linking.

#include "platform/animation/animation_types.h"
#include "platform/animation/animator.h"
#include "platform/animation/material.h"
#include "platform/animation/particle_system.h"
#include "platform/animation/spline.h"
#include "platform/animation/spline_positioner.h"
#include "platform/input/camera.h"
#include "platform/input/input_types.h"
#include "platform/physics/collider.h"
#include "platform/physics/physics_types.h"
#include "platform/physics/rigidbody.h"
#include "platform/render/render_types.h"
#include "platform/serial/component_registry.h"
#include "platform/serial/scene_loader.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas.h"
#include "platform/ui/canvas_group.h"
#include "platform/ui/image.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_types.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace Engine;

// Holds the scenes, the assets they name and the scene list that the last test checks.
const std::filesystem::path kEngineAssets = std::filesystem::path(TOL_FIXTURES_DIR) / "serial" / "engine";

/// The engine areas' types, registered as a program's type list does.
class EngineComponentsTest : public ::testing::Test {
 protected:
  // Each area adds its own types through its own call; a component whose area is left out here
  // could not be found by name.
  EngineComponentsTest() {
    RegisterUiTypes(types);
    RegisterInputTypes(types);
    RegisterPhysicsTypes(types);
    RegisterAnimationTypes(types);
    RegisterRenderTypes(types);
  }
  TypeRegistry types;
};

// Looks up the names only. The animation components are not in this list;
// AnimationComponentsAndAssetsLoad covers them by loading a scene that uses them.
TEST_F(EngineComponentsTest, EveryEngineComponentIsRegistered) {
  for (const char* name : {"Camera", "Canvas", "RectTransform", "CanvasGroup", "Image", "Text", "Button", "Rigidbody",
                           "BoxCollider", "SphereCollider", "CapsuleCollider", "MeshRenderer"}) {
    EXPECT_NE(types.Find(name), nullptr) << name;
  }
}

// Loads one scene and compares fields with the values its file gives. The comparisons are exact
// even for floats, so a field must hold the float nearest to the written number and not merely
// something close.
TEST_F(EngineComponentsTest, UiCameraAndPhysicsFieldsLoad) {
  Runtime runtime;
  TypesOf(runtime) = types;
  runtime.GetService<AssetCache>().SetRoot(kEngineAssets);
  const LoadedScene scene = LoadSceneFile(runtime, "scenes/menu.scene.json");

  const Camera& camera = *scene.byId.at(1)->GetComponent<Camera>();
  EXPECT_EQ(camera.fieldOfView, 45.0f);
  EXPECT_EQ(camera.nearClipPlane, 0.5f);
  EXPECT_EQ(camera.farClipPlane, 200.0f);
  // Compares addresses: the main camera has to be the loaded component itself.
  EXPECT_EQ(Camera::Main(runtime), &camera);

  GameObject& canvasObject = *scene.byId.at(2);
  const Canvas& canvas = *canvasObject.GetComponent<Canvas>();
  EXPECT_EQ(canvas.referenceResolution.x, 1080.0f);
  EXPECT_EQ(canvas.matchWidthOrHeight, 0.5f);
  EXPECT_EQ(canvas.sortingOrder, 2);
  const CanvasGroup& group = *canvasObject.GetComponent<CanvasGroup>();
  EXPECT_EQ(group.Alpha(), 1.0f);  // through the clamping setter
  EXPECT_FALSE(group.blocksRaycasts);
  EXPECT_TRUE(group.ignoreParentGroups);

  GameObject& button = *scene.byId.at(3);
  EXPECT_EQ(button.GetComponent<RectTransform>()->sizeDelta.x, 400.0f);
  EXPECT_EQ(button.GetComponent<RectTransform>()->pivot.y, 0.0f);
  EXPECT_EQ(button.GetComponent<Image>()->color.g, 0.6f);
  EXPECT_EQ(button.GetComponent<Image>()->sprite, "pictures/button.png");
  EXPECT_FALSE(button.GetComponent<Button>()->interactable);
  EXPECT_EQ(scene.byId.at(10)->GetComponent<BoxCollider>()->size.x, 10.0f);
  EXPECT_EQ(scene.byId.at(10)->GetComponent<BoxCollider>()->center.y, -0.5f);
  GameObject& ball = *scene.byId.at(11);
  EXPECT_EQ(ball.GetComponent<SphereCollider>()->radius, 0.25f);
  // GetComponent finds the collider although the scene has disabled it, so being disabled must not
  // be confused with being absent.
  EXPECT_FALSE(ball.GetComponent<CapsuleCollider>()->IsEnabled());
  EXPECT_EQ(ball.GetComponent<CapsuleCollider>()->direction, 2);
  EXPECT_EQ(ball.GetComponent<Rigidbody>()->mass, 2.0f);
  EXPECT_EQ(ball.GetComponent<Rigidbody>()->velocity.x, 1.0f);

  const Text& label = *scene.byId.at(4)->GetComponent<Text>();
  EXPECT_EQ(label.text, "Play");
  EXPECT_EQ(label.fontSize, 48);
  EXPECT_FALSE(label.raycastTarget);
}

TEST_F(EngineComponentsTest, AnimationComponentsAndAssetsLoad) {
  Runtime runtime;
  TypesOf(runtime) = types;
  AssetCache& cache = runtime.GetService<AssetCache>();
  cache.SetRoot(kEngineAssets);
  const LoadedScene scene = LoadSceneFile(runtime, "scenes/animated.scene.json");

  Animator& light = *scene.byId.at(1)->GetComponent<Animator>();
  // Checked first because the controller is dereferenced below.
  ASSERT_TRUE(light.runtimeAnimatorController);
  // Two objects that name the same controller file must share one loaded controller. The material
  // further down is held to the same rule.
  EXPECT_EQ(light.runtimeAnimatorController, scene.byId.at(2)->GetComponent<Animator>()->runtimeAnimatorController);
  const AnimatorController& controller = *light.runtimeAnimatorController;
  EXPECT_EQ(controller.name, "Light");
  ASSERT_EQ(controller.parameters.size(), 2u);
  EXPECT_EQ(controller.parameters[1].type, AnimatorParameterType::Int);
  EXPECT_EQ(controller.parameters[1].defaultInt, 2);
  // Asserted rather than expected because states[1] is read next.
  ASSERT_EQ(controller.states.size(), 2u);
  EXPECT_EQ(controller.states[1].transitions[0].conditions[0].mode, AnimatorConditionMode::IfNot);
  EXPECT_EQ(light.GetCurrentStateName(), "Red");
  light.SetBool("go", true);
  // The parameter is set first and the state is read after a step; one step of a sixtieth of a
  // second must be enough to go from Red to Green.
  runtime.Step(1.0 / 60);
  EXPECT_EQ(light.GetCurrentStateName(), "Green");

  const auto& material = scene.byId.at(1)->GetComponent<Renderer>()->sharedMaterial;
  ASSERT_TRUE(material);
  EXPECT_EQ(material, scene.byId.at(2)->GetComponent<Renderer>()->sharedMaterial);
  EXPECT_TRUE(material->IsKeywordEnabled("_EMISSION"));
  EXPECT_EQ(material->color.a, 1.0f);
  EXPECT_FALSE(scene.byId.at(1)->GetComponent<ParticleSystem>()->loop);

  const Spline& spline = *scene.byId.at(3)->GetComponent<Spline>();
  EXPECT_EQ(spline.points.size(), 3u);
  ASSERT_EQ(spline.triggers.size(), 1u);
  EXPECT_EQ(spline.triggers[0].name, "half");
  const SplinePositioner& car = *scene.byId.at(4)->GetComponent<SplinePositioner>();
  // The positioner's reference must lead to the very component on object 3, not to an equal copy.
  EXPECT_EQ(car.spline.Get(), &spline);
  // An exact comparison works because 0.25 has an exact binary form.
  EXPECT_EQ(car.percent, 0.25);
}

// An error deep inside an asset must give the file, the path to the value, the bad value and the
// names allowed in its place. The whole message is compared, so a change to its wording or to the
// enum's names has to be made here too.
TEST_F(EngineComponentsTest, BrokenAnimatorAssetNamesItsPlace) {
  Runtime runtime;
  TypesOf(runtime) = types;
  AssetCache& cache = runtime.GetService<AssetCache>();
  // The test writes its own broken file, so the root is the runtime's data folder and not the
  // fixtures.
  cache.SetRoot(runtime.DataDir());
  // The stream is a temporary that is flushed and closed at the end of this statement, so the file
  // is complete before it is loaded.
  std::ofstream(runtime.DataDir() / "bad.animator.json")
      << R"({"states": [{"name": "A", "transitions": [{"destination": "A", "conditions": [{"mode": "Sometimes"}]}]}]})";
  try {
    cache.Load<AnimatorController>("bad.animator.json");
    FAIL() << "loaded";
  } catch (const SceneFileError& error) {
    EXPECT_EQ(std::string(error.what()),
              "bad.animator.json: /states/0/transitions/0/conditions/0/mode: \"Sometimes\" is not a "
              "AnimatorConditionMode (one of If, IfNot, Greater, Less, Equals, NotEqual)");
  }
  // A failed load must leave no entry in the cache, or a later request could be handed a half-read
  // controller.
  EXPECT_EQ(cache.Count(), 0u);
}

TEST_F(EngineComponentsTest, EngineAssetsPassTheCheck) {
  // The check takes the registry directly and needs no runtime. It gathers its problems in a list,
  // which is printed when the test fails.
  const CheckReport report = CheckSceneList(kEngineAssets / "scenes" / "scene_list.json", types);
  EXPECT_TRUE(report.Ok()) << testing::PrintToString(report.problems);
}

}  // namespace
