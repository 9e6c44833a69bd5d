// Scene-file registration of the camera: the name and editor-set fields scene files use.

#include "platform/input/camera.h"
#include "platform/serial/component_registry.h"

TOL_COMPONENT(Engine::Camera, fieldOfView, nearClipPlane, farClipPlane);
