// Scene-file registration of the camera: the name and editor-set fields scene files use.

#include "platform/input/input_types.h"

#include "platform/input/camera.h"
#include "platform/serial/component_registry.h"

namespace Engine {

void RegisterInputTypes(TypeRegistry& registry) {
  TOL_REGISTER_COMPONENT(registry, Engine::Camera, fieldOfView, nearClipPlane, farClipPlane);
}

}  // namespace Engine
