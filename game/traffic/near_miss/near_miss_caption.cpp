/*
 * Provides the steps of a caption in the order a caller uses them: find the screen point, spawn
 * the copy there, then run the fade routine on it. The copy is passed on as a reference that can
 * turn null, so the routine tolerates its removal.
 */
#include "game/traffic/near_miss/near_miss_caption.h"

#include "platform/animation/tween.h"
#include "platform/core/runtime.h"
#include "platform/input/camera.h"
#include "platform/serial/object_copy.h"
#include "platform/ui/canvas_group.h"

namespace Traffic::detail {

// Without a camera `screen` is left untouched, so callers must test the result before using it.
bool ScreenPointOf(const Engine::Vector3& world, Engine::Vector3& screen) {
  Engine::Camera* camera = Engine::Camera::Main();
  if (!camera) return false;
  screen = camera->WorldToScreenPoint(world);
  return true;
}

Engine::GameObject* SpawnCaption(Engine::Runtime& runtime, const Engine::Ref<Engine::Image>& caption,
                                 const Engine::Ref<Engine::Canvas>& canvas, const Engine::Vector3& screen) {
  Engine::Image* image = caption.Get();
  Engine::Canvas* parent = canvas.Get();
  if (!image || !parent) return nullptr;
  return &Engine::InstantiateCopy(runtime, image->GetGameObject(), Engine::Vector3{screen.x, screen.y, 0},
                                  Engine::Quaternion::Identity(), &parent->GetTransform());
}

Engine::Routine FadeOut(Engine::Ref<Engine::GameObject> image) {
  co_yield Engine::WaitForSeconds{kCaptionHold};
  Engine::GameObject* copy = image.Get();
  // The copy may have been destroyed during the hold.
  if (!copy) co_return;
  Engine::Transform& t = copy->GetTransform();
  // The target is taken from the position after the hold: a copy at y 200 rises to 250.
  Engine::Tween::Move(t, t.Position() + Engine::Vector3{0, kCaptionRise, 0}, kCaptionRiseSeconds).SetSnapping(false);
  if (auto* group = copy->GetComponent<Engine::CanvasGroup>()) Engine::Tween::Fade(*group, 0.0f, kCaptionFadeSeconds);
}

}  // namespace Traffic::detail
