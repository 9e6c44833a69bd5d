/*
 * Each frame this samples the component's own position into a line trail, then turns pointer input
 * into movement of the object in Damga. Start puts both initial points at the starting position,
 * matching the initial TotalPosition of 2. TotalPosition and LastPoint then carry the trail from
 * frame to frame, while drag keeps the state of the current press.
 */
#include "game/ticketing/drawing.h"

#include "platform/core/log.h"
#include "platform/core/runtime.h"
#include "platform/core/transform.h"
#include "platform/input/input.h"

void Drawing::Start() {
  line = Engine::Ref<Engine::LineRenderer>(GetComponent<Engine::LineRenderer>());
  const Engine::Vector3 position = GetTransform().Position();
  if (Engine::LineRenderer* renderer = line.Get()) {
    if (renderer->PositionCount() < 2) renderer->SetPositionCount(2);
    renderer->SetPosition(0, position);
    renderer->SetPosition(1, position);
  }
  LastPoint = position;
}

void Drawing::Update() {
  if (!CLoseTutorialAlready && TotalPosition > kTutorialPointCount) {
    Engine::Log::Info(kTutorialLine);
    CLoseTutorialAlready = true;
  }
  DrawingMethod();
  Moving();
}

void Drawing::DrawingMethod() {
  const Engine::Vector3 position = GetTransform().Position();
  // LastPoint changes only when a point is added, so slow movement adds up: at 0.04 units a frame
  // in a straight line, 0.04 and 0.08 are skipped and 0.12 passes the 0.1 limit.
  if (Engine::Vector3::Distance(position, LastPoint) <= DistancePerPoint) return;
  LastPoint = position;
  ++TotalPosition;
  if (Engine::LineRenderer* renderer = line.Get()) {
    renderer->SetPositionCount(TotalPosition);
    // The count was raised first, so the new point takes the last index: the first sample makes
    // the count 3 and writes index 2.
    renderer->SetPosition(TotalPosition - 1, position);
  }
}

void Drawing::Moving() {
  Engine::Runtime& runtime = GetRuntime();
  const auto& input = runtime.GetService<Engine::Input>();
  if (input.PointerHeld()) {
    if (!drag.FirstTouch) {
      if (Engine::GameObject* tutorial = Tutorial.Get()) tutorial->SetActive(false);
      if (Engine::GameObject* button = penaltyButton.Get()) button->SetActive(true);
    }
    const std::optional<Engine::Vector3> step = drag.Held(runtime);
    Engine::GameObject* pen = Damga.Get();
    if (step && pen != nullptr) {
      Engine::Transform& transform = pen->GetTransform();
      transform.SetPosition(transform.Position() + *step);
    }
  } else if (input.PointerReleasedThisFrame()) {
    // Without this, the next press would measure its first step from the old press's last hit and
    // the pen would jump.
    drag.Release();
  }
}

void Drawing::DescribeState(Engine::ComponentState& state) const { state.Set("TotalPosition", TotalPosition); }
