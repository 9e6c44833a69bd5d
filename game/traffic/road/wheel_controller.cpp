/*
 * Turns each wheel every frame by an angle scaled to the frame time.
 */
#include "game/traffic/road/wheel_controller.h"

#include "platform/core/runtime.h"
#include "platform/core/transform.h"

namespace Vehicles::Wheels {

void WheelController::Update() {
  if (!wheelSettings) return;
  // A rate of 5 in a 0.02 s frame gives 5 × 0.02 × 100 = 10 degrees.
  const float degrees = wheelSettings->rotationSpeed() * Engine::Time::DeltaTime() * 100.0f;
  for (const auto& wheel : wheels)
    if (Engine::GameObject* object = wheel.Get())
      object->GetTransform().Rotate(Engine::Vector3::Right(), degrees, Engine::Space::Self);
}

}  // namespace Vehicles::Wheels
