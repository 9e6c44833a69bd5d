// The engine's own components as scene files name them. This executable links the areas'
// libraries whole, the way every scene-loading program must, so it also proves that the
// registrations survive static linking.

#include "platform/input/camera.h"
#include "platform/serial/component_registry.h"
#include "platform/serial/scene_loader.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas.h"
#include "platform/ui/canvas_group.h"
#include "platform/ui/image.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/text.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace Engine;

// Scene paths are resolved from this folder: it becomes the asset root, so
// "scenes/menu.scene.json" below means serial/engine/scenes/menu.scene.json under the fixtures.
const std::filesystem::path kEngineAssets = std::filesystem::path(TOL_FIXTURES_DIR) / "serial" / "engine";

TEST(EngineComponentsTest, EveryEngineComponentIsRegistered) {
    // These are the exact strings a scene file uses to name a component. The loop goes on after a
    // miss, and the streamed name tells which one is not registered.
    for (const char* name : {"Camera", "Canvas", "RectTransform", "CanvasGroup", "Image", "Text", "Button"}) {
        EXPECT_NE(ComponentRegistry::Instance().Find(name), nullptr) << name;
    }
}

TEST(EngineComponentsTest, UiAndCameraFieldsLoad) {
    Runtime runtime;
    // The root has to be set before the load, because the scene is given by a relative path.
    runtime.GetService<AssetCache>().SetRoot(kEngineAssets);
    const LoadedScene scene = LoadSceneFile(runtime, "scenes/menu.scene.json");

    // The ids are those in the fixture: 1 is the camera, 2 the canvas, 3 the button and 4 its
    // label. at() throws on an id that was not loaded, which ends the test as a failure.
    const Camera& camera = *scene.byId.at(1)->GetComponent<Camera>();
    EXPECT_EQ(camera.fieldOfView, 45.0f);
    EXPECT_EQ(camera.nearClipPlane, 0.5f);
    EXPECT_EQ(camera.farClipPlane, 200.0f);
    // Compares addresses, so the main camera must be the loaded component itself and not an equal
    // copy.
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
    const Text& label = *scene.byId.at(4)->GetComponent<Text>();
    EXPECT_EQ(label.text, "Play");
    EXPECT_EQ(label.fontSize, 48);
    EXPECT_FALSE(label.raycastTarget);
}

TEST(EngineComponentsTest, EngineAssetsPassTheCheck) {
    // Needs no Runtime: the check works from the list file alone. On failure the collected
    // problems are printed.
    const CheckReport report = CheckSceneList(kEngineAssets / "scenes" / "scene_list.json");
    EXPECT_TRUE(report.Ok()) << testing::PrintToString(report.problems);
}

}  // namespace
