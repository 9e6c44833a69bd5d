/*
 * Turns a held pointer into movement steps by casting a ray from the main camera each frame and
 * subtracting the previous hit point from the new one.
 */
#include "game/ticketing/surface_drag.h"

#include "platform/core/game_object.h"
#include "platform/core/runtime.h"
#include "platform/input/camera.h"
#include "platform/input/input.h"
#include "platform/physics/physics_world.h"

std::optional<Engine::Vector3> SurfaceDrag::Held(Engine::Runtime& runtime) {
  const Engine::Camera* camera = Engine::Camera::Main(runtime);
  if (camera == nullptr) return std::nullopt;
  const Engine::Ray ray = camera->ScreenPointToRay(runtime.GetService<Engine::Input>().PointerPosition());
  Engine::RaycastHit hit;
  // Built on the first call that reaches it and reused by every SurfaceDrag afterwards.
  static const std::uint32_t mask = Engine::LayerMask({kLayer});
  if (!runtime.GetService<Engine::PhysicsWorld>().Raycast(ray, hit, Engine::Mathf::Infinity, mask)) return std::nullopt;
  MousePos = hit.point;
  if (!FirstTouch) {
    MousePosFollow = hit.point;
    FirstTouch = true;
    return Engine::Vector3{};
  }
  const Engine::Vector3 step = MousePos - MousePosFollow;
  // The new hit becomes the base for the next step: hits at x = 1.0, 1.5 and 1.2 return 0, 0.5 and
  // -0.3.
  MousePosFollow = MousePos;
  return step;
}
